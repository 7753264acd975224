#!/usr/bin/env bash
# Makes the project's Python environment (.venv/ at the top of the checkout):
# Debian's interpreter and its packages for the report (pandas, numpy, plotly,
# ujson, pytest), plus the exact versions of tools/report/requirements.txt for
# what Debian lacks (DuckDB, ruff). Prints the path of its interpreter.
# Silent when all is there: a hash of the requirements file, kept inside the
# environment, tells whether it holds the pinned versions.
# Usage: python=$(scripts/python-env.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
venv=$root/.venv
requirements=$root/tools/report/requirements.txt
want=$(sha256sum "$requirements" | cut -d' ' -f1)

"$root/scripts/packages.sh" python3-venv python3-pandas python3-plotly \
  python3-ujson python3-pytest python3-websocket >&2
if [ "$(cat "$venv/.requirements-sha256" 2>/dev/null)" != "$want" ]; then
  echo "preparing the Python environment in $venv" >&2
  rm -rf "$venv"
  /usr/bin/python3 -m venv --system-site-packages "$venv"
  "$venv/bin/python" -m pip install -q --disable-pip-version-check \
    --no-input -r "$requirements" >&2
  echo "$want" > "$venv/.requirements-sha256"
fi
echo "$venv/bin/python"
