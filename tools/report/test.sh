#!/usr/bin/env bash
# Prepares the project's Python environment with its development tools and
# the browser the page test drives (Debian's Chromium), checks the code with
# ruff and mypy, then runs the report's tests, spread over the cores
# (pytest-xdist; every test has its own folders, and ports chosen by the
# system). Arguments go to pytest, e.g. -m "not (kills or browser or
# calibration)" to leave out the slow groups.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/../../scripts/packages.sh" chromium
python=$("$here/../../scripts/python-env.sh" dev)
cd "$here"
"$python" -m ruff check --no-cache .
"$python" -m mypy sweep_report
# A temporary folder of this run's own, with a short name: some tests
# print paths below it into text wrapped at 78 columns.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/rt.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
"$python" -m pytest -q -n auto --basetemp "$tmp" "$@" tests
