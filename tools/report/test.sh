#!/usr/bin/env bash
# Prepares the project's Python environment and the browser the page test
# drives (Debian's Chromium), checks the code with ruff, then runs the
# report's tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/../../scripts/packages.sh" chromium
python=$("$here/../../scripts/python-env.sh")
cd "$here"
"$python" -m ruff check --no-cache .
exec "$python" -m pytest -q tests
