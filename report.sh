#!/usr/bin/env bash
# Reports on sweep results: overview and leaderboard on the terminal, an
# HTML page that opens offline (plotly.js written once beside it), optionally
# the leaderboard as CSV.
# Usage: ./report.sh [-o report.html] [--csv board.csv] [--top N] [--forward [K]]
#                    [--maker-bps M] [--taker-bps T] [--fee-bps F] [--slippage-bps S]
#                    [--gross] [--stats-json FILE]
#                    [--run latest|all|RUN_AT] [--audit DIR] PATH...
# PATH: result files, trade files, or directories searched for *.jsonl.
# History store: ./report.sh --ingest PATH... --store DIR adds files to it;
#   ./report.sh --store DIR [--since DATE] [--until DATE] [...] reports on it.
#   ./report.sh --store DIR --sql QUERY runs SQL over its views, printing CSV.
# It runs in the project's Python environment (.venv/, pinned, made by
# scripts/python-env.sh the first time; it says so then).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
python=$("$root/scripts/python-env.sh")
export SWEEP_REPORT_PROG=report.sh
export PYTHONPATH=$root/tools/report${PYTHONPATH:+:$PYTHONPATH}
# -s: no user's site packages in front of the pinned ones.
exec "$python" -s -m sweep_report "$@"
