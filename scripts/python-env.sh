#!/usr/bin/env bash
# Prints the Python interpreter for a use of the report, making it ready:
#   (no argument)  Debian's /usr/bin/python3 with Debian's pandas, numpy,
#                  plotly and ujson: all the report over files needs
#   store          the environment in .venv/ (at the top of the checkout):
#                  Debian's interpreter and packages plus DuckDB, pinned, for
#                  the history store (the "store" extra of pyproject.toml)
#   dev            that environment with the development tools as well (the
#                  "dev" dependency group): pytest and mypy from Debian,
#                  ruff pinned from the package index
# Installs only what is missing and is silent when all is there; a hash of
# each pinned list, kept inside the environment, tells whether it holds it.
# Usage: python=$(scripts/python-env.sh [store|dev])
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
venv=$root/.venv
project=$root/tools/report/pyproject.toml
use=${1:-files}

"$root/scripts/packages.sh" python3-pandas python3-numpy python3-plotly python3-ujson >&2
case $use in
  files)
    echo /usr/bin/python3
    exit 0
    ;;
  store) parts=(store) ;;
  dev)
    "$root/scripts/packages.sh" python3-pytest mypy python3-websocket >&2
    parts=(store dev)
    ;;
  *)
    echo "usage: $0 [store|dev]" >&2
    exit 2
    ;;
esac
"$root/scripts/packages.sh" python3-venv >&2

# The pinned list of a part: the store extra or the dev group.
pinned() {
  /usr/bin/python3 - "$project" "$1" <<'PY'
import sys
import tomllib

with open(sys.argv[1], "rb") as f:
    project = tomllib.load(f)
part = sys.argv[2]
wanted = (project["project"]["optional-dependencies"][part] if part == "store"
          else project["dependency-groups"][part])
print("\n".join(wanted))
PY
}

for part in "${parts[@]}"; do
  list=$(pinned "$part")
  want=$(sha256sum <<<"$list" | cut -d' ' -f1)
  [ "$(cat "$venv/.$part-sha256" 2>/dev/null)" = "$want" ] && continue
  if [ "$part" = store ] || [ ! -x "$venv/bin/python" ]; then
    # A changed pin of DuckDB starts the environment afresh.
    echo "preparing the Python environment in $venv (DuckDB, for the history store)" >&2
    rm -rf "$venv"
    /usr/bin/python3 -m venv --system-site-packages "$venv"
    [ "$part" = store ] || {
      mapfile -t store < <(pinned store)
      "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-input "${store[@]}" >&2
      pinned store | sha256sum | cut -d' ' -f1 >"$venv/.store-sha256"
    }
  else
    echo "adding the development tools to $venv" >&2
  fi
  mapfile -t wanted <<<"$list"
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-input "${wanted[@]}" >&2
  echo "$want" >"$venv/.$part-sha256"
done
echo "$venv/bin/python"
