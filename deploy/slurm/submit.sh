#!/usr/bin/env bash
# Submits a sweep of N shards to Slurm: the array job deploy/slurm/sweep.sbatch
# (tasks 0..N-1), then a job that starts once every task has succeeded
# (afterok) and runs deploy/finish.sh: the completeness check, then the
# results report when this checkout has one. If a task fails for good, the
# second job is cancelled.
#
# Usage: deploy/slurm/submit.sh N [sbatch options...]
#   The sbatch options go to both jobs (e.g. --partition, --account, --time).
#   With --wait the script returns when both have ended, with status 0 only
#   when every task succeeded and the sweep is complete.
# Environment: as for sweep.sbatch (TOLVARENT_OUT_DIR is made absolute here so
# that both jobs use the same directory), and TOLVARENT_MAX_RUNNING, the
# number of tasks that may run at once (default 2: what one address sustains
# within the exchange's rate limit, see docs/scale-out.md; raise it to 2 per
# address when the nodes reach the exchange from addresses of their own).
set -uo pipefail

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]] || ((10#$1 < 1)); then
  echo "usage: $0 N [sbatch options...]" >&2
  exit 2
fi
shards=$((10#$1))
shift
running=${TOLVARENT_MAX_RUNNING:-2}
if ! [[ $running =~ ^[1-9][0-9]*$ ]]; then
  echo "$0: TOLVARENT_MAX_RUNNING must be a whole number from 1, got \"$running\"" >&2
  exit 2
fi
deploy=$(cd "$(dirname "$0")/.." && pwd)
root=$(dirname "$deploy")
export TOLVARENT_BIN=${TOLVARENT_BIN:-$root/build/bin/tolvarent}
TOLVARENT_OUT_DIR=$(realpath -m "${TOLVARENT_OUT_DIR:-results}")
export TOLVARENT_OUT_DIR

# --parsable prints "jobid" or "jobid;cluster". With --wait, sbatch prints
# the id at once and its exit status tells how the tasks ended.
submitted=$(sbatch --parsable --array="0-$((shards - 1))%$running" "$@" "$deploy/slurm/sweep.sbatch")
array_status=$?
array=${submitted%%;*}
if ! [[ $array =~ ^[0-9]+$ ]]; then
  echo "$0: sbatch did not submit the sweep: $submitted" >&2
  exit 1
fi
dir="$TOLVARENT_OUT_DIR/$array"
mkdir -p "$dir"
echo "sweep: job $array, $shards shards, into $dir"
((array_status == 0)) || echo "sweep: job $array ended with status $array_status" >&2

finish=$(printf '%q ' "$deploy/finish.sh" "$dir" "$shards")
submitted=$(sbatch --parsable --job-name=tolvarent-finish "$@" \
  --dependency="afterok:$array" --kill-on-invalid-dep=yes \
  --output="$dir/finish-%j.out" --wrap="$finish")
finish_status=$?
echo "check: job ${submitted%%;*}, output in $dir/finish-${submitted%%;*}.out"
# With --wait, a failed array fails the whole; the cancelled check job that
# follows it would end with status 0 as it never ran.
((array_status == 0)) || exit "$array_status"
exit "$finish_status"
