#!/usr/bin/env bash
# Installs what the report and its tests need (Debian packages, only those
# missing), then runs the report's tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/../../scripts/packages.sh" python3-pandas python3-plotly python3-ujson \
  python3-pytest python3-websocket chromium
cd "$here"
exec /usr/bin/python3 -m pytest -q -p no:cacheprovider tests
