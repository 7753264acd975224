#!/usr/bin/env bash
# Makes the report's Python environment ready and prints its interpreter.
# The environment is .venv/ at the top of the checkout: Debian's python3,
# with Debian's packages seen through it (--system-site-packages), and the
# libraries Debian lacks at exactly their pinned versions. Both kinds come
# from one list, the dependencies of tools/report/pyproject.toml: a bare
# NAME is Debian's python3-NAME, NAME==VERSION is installed from the package
# index, without dependencies of its own (each must be on the list too).
#   (no argument)    the environment the report runs in
#   dev              the same with the development tools (the "dev"
#                    dependency group): Debian's pytest, pytest-xdist and
#                    mypy, ruff pinned
#   --into DIR [AT]  the report's environment made afresh in DIR as an
#                    installation carries it: no pip, no activation scripts,
#                    no byte code. AT is where DIR is found once installed
#                    (default DIR); its link to Debian's interpreter is made
#                    relative to it. Prints nothing.
# Installs only what is missing and is silent when all is there; a hash of
# each pinned list, kept inside the environment, tells whether it holds it.
# The first time, it says what it prepares. One run at a time per checkout.
# Usage: python=$(scripts/python-env.sh [dev])
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
venv=$root/.venv
project=$root/tools/report/pyproject.toml
python=/usr/bin/python3
pip=(-m pip install -q --disable-pip-version-check --no-input --no-deps)

usage() {
  echo "usage: $0 [dev | --into DIR [AT]]" >&2
  exit 2
}
use=${1:-report}
case $use in
  report) [ $# -le 1 ] || usage ;;
  dev) [ $# -eq 1 ] || usage ;;
  --into) if [ $# -lt 2 ] || [ $# -gt 3 ] || [ -z "$2" ]; then usage; fi ;;
  *) usage ;;
esac

# The list of a part, one requirement a line: "report" (the dependencies)
# or "dev" (the dependency group).
requirements() {
  "$python" - "$project" "$1" <<'PY'
import sys
import tomllib

with open(sys.argv[1], "rb") as f:
    project = tomllib.load(f)
part = sys.argv[2]
print("\n".join(project["project"]["dependencies"] if part == "report"
                else project["dependency-groups"][part]))
PY
}

# The pinned requirements of a part, one a line.
pinned() {
  requirements "$1" | grep '==' || true
}

# Fails naming what a pinned library needs that the environment of
# interpreter $1 lacks: the dependencies pip was told not to fetch.
check_needs() {
  local interpreter=$1
  shift
  "$interpreter" - "$@" <<'PY'
import sys
from importlib import metadata

from packaging.requirements import Requirement

missing = []
for pin in sys.argv[1:]:
    name = pin.split("==")[0]
    for text in metadata.requires(name) or []:
        need = Requirement(text)
        if need.marker and not need.marker.evaluate({"extra": ""}):
            continue
        try:
            found = metadata.version(need.name)
        except metadata.PackageNotFoundError:
            missing.append(f"{name} needs {need}, which is neither Debian's nor pinned")
            continue
        if not need.specifier.contains(found, prereleases=True):
            missing.append(f"{name} needs {need}, not {found}")
sys.exit("; ".join(missing) + " (add it to the dependencies of tools/report/pyproject.toml)"
         if missing else 0)
PY
}

"$root/scripts/packages.sh" python3-venv python3-packaging >&2
debian=()
while read -r need; do
  [[ $need == *==* ]] || debian+=("python3-$need")
done < <(requirements report)
[ "$use" != dev ] || debian+=(python3-pytest python3-pytest-xdist mypy python3-websocket)
"$root/scripts/packages.sh" "${debian[@]}" >&2

# One run at a time: two tests starting the report on a fresh checkout must
# not both make .venv.
exec {lock}<"$project"
flock "$lock"

# Makes .venv hold the pinned lists of the parts given.
prepare() {
  local part pins want
  for part in "$@"; do
    mapfile -t pins < <(pinned "$part")
    want=$({ "$python" --version && printf '%s\n' "${pins[@]}"; } | sha256sum | cut -d' ' -f1)
    [ "$(cat "$venv/.$part-sha256" 2>/dev/null)" = "$want" ] && continue
    if [ "$part" = report ]; then
      # A changed pin or interpreter starts the environment afresh.
      echo "preparing the report's Python environment in $venv (once): Debian's Python and packages, and ${pins[*]}" >&2
      rm -rf "$venv"
      "$python" -m venv --system-site-packages "$venv"
    else
      echo "adding the development tools to $venv" >&2
    fi
    if ((${#pins[@]})); then
      "$venv/bin/python" "${pip[@]}" "${pins[@]}" >&2 || {
        echo "$0: could not install ${pins[*]} into $venv from the package index (see above)" >&2
        exit 1
      }
      check_needs "$venv/bin/python" "${pins[@]}"
    fi
    echo "$want" >"$venv/.$part-sha256"
  done
}

mapfile -t report < <(pinned report)
if [ "$use" = --into ]; then
  dir=$2
  at=${3:-$2}
  # The checkout's environment lends its pip and its downloads.
  prepare report
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  "$python" -m venv --system-site-packages --without-pip "$dir"
  site=$("$dir/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
  if ((${#report[@]})); then
    "$venv/bin/python" "${pip[@]}" --no-compile --target "$site" "${report[@]}" >&2
    check_needs "$dir/bin/python" "${report[@]}"
  fi
  # What an installation does not run: activation scripts, headers, the
  # command that made it (it names the build's folder).
  rm -rf "$dir"/bin/[Aa]ctivate* "$dir/include" "${site:?}/bin"
  sed -i '/^\(executable\|command\) = /d' "$dir/pyvenv.cfg"
  ln -sfn "$(realpath -ms --relative-to="$at/bin" "$python")" "$dir/bin/python3"
  exit 0
fi

if [ "$use" = dev ]; then prepare report dev; else prepare report; fi
echo "$venv/bin/python"
