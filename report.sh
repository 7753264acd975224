#!/usr/bin/env bash
# Reports on sweep results: overview and leaderboard on the terminal, a
# self-contained HTML page, optionally the leaderboard as CSV.
# Usage: ./report.sh [-o report.html] [--csv board.csv] [--top N] [--forward [K]]
#                    [--fee-bps F] [--slippage-bps S] [--stats-json FILE]
#                    [--run latest|all|RUN_AT] [--audit DIR] PATH...
# PATH: result files, trade files, or directories searched for *.jsonl.
# History store: ./report.sh --ingest PATH... --store DIR adds files to it;
#   ./report.sh --store DIR [--since DATE] [--until DATE] [...] reports on it.
#   ./report.sh --store DIR --sql QUERY runs SQL over its views, printing CSV.
# Over files the report runs on Debian's Python and packages alone; the
# history store needs DuckDB, installed into .venv/ the first time it is used.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
use=store
for arg in "$@"; do
  case $arg in
    --store | --store=* | --ingest | --ingest=*) use=store ;;
  esac
done
python=$("$root/scripts/python-env.sh" "${use/files/}")
export SWEEP_REPORT_PROG=report.sh
export PYTHONPATH=$root/tools/report${PYTHONPATH:+:$PYTHONPATH}
exec "$python" -m sweep_report "$@"
