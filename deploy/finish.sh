#!/usr/bin/env bash
# The last step of every recipe: checks that the sweep in DIR is complete
# and, when it is, writes the results report DIR/report.html.
# Exit status: 0 complete (and reported); 1 incomplete; 2 wrong usage; the
# report's own status when it fails.
#
# With TOLVARENT_STORE set, the sweep's lines are also added to that history
# store (report.sh --ingest; lines already there are not added again).
#
# Usage: deploy/finish.sh DIR SHARDS
set -euo pipefail
deploy=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$deploy")

status=0
"$deploy/check-complete.sh" "$@" || status=$?
dir=${1:-}
if ((status == 1)); then
  if [ -f "$dir/run.conf" ]; then
    echo "finish: $dir is not complete; deploy/resume.sh $dir re-runs the shards it lacks" >&2
  fi
  exit 1
fi
((status == 0)) || exit "$status"

# ---- Report step: runs only in a checkout that has the results report. ----
if [ -x "$root/report.sh" ]; then
  "$root/report.sh" -o "$dir/report.html" "$dir" || exit $?
fi
if [ -n "${TOLVARENT_STORE:-}" ]; then
  "$root/report.sh" --ingest "$dir" --store "$TOLVARENT_STORE" || exit $?
fi
