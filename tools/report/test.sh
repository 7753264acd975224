#!/usr/bin/env bash
# Prepares the project's Python environment with its development tools and
# the browser the page test drives (Debian's Chromium), checks the code with
# ruff and mypy, then runs the report's tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/../../scripts/packages.sh" chromium
python=$("$here/../../scripts/python-env.sh" dev)
cd "$here"
"$python" -m ruff check --no-cache .
"$python" -m mypy sweep_report
exec "$python" -m pytest -q tests
