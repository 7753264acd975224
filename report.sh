#!/usr/bin/env bash
# Reports on sweep results: overview and leaderboard on the terminal, a
# self-contained HTML page, optionally the leaderboard as CSV.
# Usage: ./report.sh [-o report.html] [--csv board.csv] [--top N] [--forward [K]]
#                    [--fee-bps F] [--slippage-bps S] [--stats-json FILE]
#                    [--run latest|all|RUN_AT] PATH...
# PATH: result files, trade files, or directories searched for *.jsonl.
# History store: ./report.sh --ingest PATH... --store DIR adds files to it;
#   ./report.sh --store DIR [--since DATE] [--until DATE] [...] reports on it.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
python=$("$root/scripts/python-env.sh")
exec "$python" "$root/tools/report/report.py" "$@"
