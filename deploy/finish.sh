#!/usr/bin/env bash
# The last step of every recipe: checks that the sweep in DIR is complete
# and, when it is, writes the results report DIR/report.html.
# With TOLVARENT_STORE set, the sweep's lines are also added to that history
# store (report.sh --ingest; lines already there are not added again), also
# when the report failed: the report and the ingest each read the whole
# sweep, so a sweep they cannot read (a line they refuse, named with its file
# and line) is left out of them and named, and the runs after it are
# reported and stored as ever.
# Exit status: 0 complete (reported and stored); 1 incomplete; 2 wrong usage;
# 3 complete, but the report or the ingest failed (said on standard error).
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
failed=0
if [ -x "$root/report.sh" ] && ! "$root/report.sh" -o "$dir/report.html" "$dir"; then
  echo "finish: $dir is complete, but left out of the report: no $dir/report.html (see above)" >&2
  failed=1
fi
if [ -n "${TOLVARENT_STORE:-}" ] && ! "$root/report.sh" --ingest "$dir" --store "$TOLVARENT_STORE"; then
  echo "finish: $dir is complete, but left out of the store $TOLVARENT_STORE (see above)" >&2
  failed=1
fi
((failed == 0)) || exit 3
