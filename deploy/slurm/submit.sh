#!/usr/bin/env bash
# Submits a sweep of N shards to Slurm: the array job deploy/slurm/sweep.sbatch
# (tasks 0..N-1), then a job that starts once every task has succeeded
# (afterok) and runs deploy/finish.sh: the completeness check, then the
# results report when this checkout has one. If a task fails for good, the
# second job is cancelled. The run's settings go to RUN_DIR/run.conf, from
# which deploy/resume.sh re-runs the shards that a run is missing.
#
# Usage: deploy/slurm/submit.sh N [sbatch options...]
#   The sbatch options go to both jobs (e.g. --partition, --account, --time).
#   With --wait the script returns when both have ended, with status 0 only
#   when every task succeeded and the sweep is complete.
# Environment: as for sweep.sbatch (TOLVARENT_OUT_DIR is made absolute here so
# that both jobs use the same directory), and TOLVARENT_MAX_RUNNING, the
# number of tasks that may run at once (default 2: what one address sustains
# within the exchange's rate limit, see docs/scale-out.md; raise it to 2 per
# address when the nodes reach the exchange from addresses of their own;
# default 6 with TOLVARENT_RELAY, as the relay keeps to the limit itself).
# deploy/resume.sh sets TOLVARENT_RUN_DIR (an existing run of N shards) and
# TOLVARENT_SHARD_LIST (e.g. "1,4"): the array then holds just those shards.
set -euo pipefail

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]{1,6}$ ]] || ((10#$1 < 1)); then
  echo "$0: N, the number of shards, must be a whole number from 1, got \"${1:-}\"" \
    "(usage: $0 N [sbatch options...])" >&2
  exit 2
fi
shards=$((10#$1))
shift
deploy=$(cd "$(dirname "$0")/.." && pwd)
root=$(dirname "$deploy")
. "$deploy/common.sh"
relay=${TOLVARENT_RELAY:-}
running=${TOLVARENT_MAX_RUNNING:-}
if [ -z "$running" ]; then
  running=2
  [ -z "$relay" ] || running=6
fi
if ! [[ $running =~ ^[1-9][0-9]{0,3}$ ]]; then
  echo "$0: TOLVARENT_MAX_RUNNING must be a whole number from 1, got \"$running\"" >&2
  exit 2
fi
pause=${TOLVARENT_RETRY_PAUSE:-30}
if ! [[ $pause =~ ^[0-9]{1,6}$ ]]; then
  echo "$0: TOLVARENT_RETRY_PAUSE must be a whole number of seconds, got \"$pause\"" >&2
  exit 2
fi
list=${TOLVARENT_SHARD_LIST:-}
if [ -n "$list" ] && ! valid_shard_list "$list" "$shards"; then
  echo "$0: TOLVARENT_SHARD_LIST must be shard numbers below $shards joined by commas, got \"$list\"" >&2
  exit 2
fi
TOLVARENT_BIN=$(realpath -m "${TOLVARENT_BIN:-$root/build/bin/tolvarent}")
TOLVARENT_OUT_DIR=$(realpath -m "${TOLVARENT_OUT_DIR:-results}")
export TOLVARENT_BIN TOLVARENT_OUT_DIR TOLVARENT_SHARDS=$shards
# The program and the relay, as every task will check them.
"$deploy/run-shard.sh" --check || exit 2
dir=${TOLVARENT_RUN_DIR:-}
if [ -n "$dir" ]; then
  dir=$(realpath -m "$dir")
  declare -A run_conf=()
  read_run_conf "$dir/run.conf" || exit 2
  if [ "${run_conf[shards]:-}" != "$shards" ]; then
    echo "$0: $dir holds a sweep of ${run_conf[shards]:-an unknown number of} shards, not $shards" >&2
    exit 2
  fi
  export TOLVARENT_RUN_DIR=$dir
else
  unset TOLVARENT_RUN_DIR
fi

# --parsable prints "jobid" or "jobid;cluster" at once; with --wait, sbatch
# then waits and its exit status tells how the tasks ended. The id is read
# as soon as it comes, so that the run's settings are recorded while it runs.
exec {sbatch_out}< <(
  sbatch --parsable --array="${list:-0-$((shards - 1))}%$running" "$@" "$deploy/slurm/sweep.sbatch"
  echo "sbatch-status=$?"
)
IFS= read -r submitted <&"$sbatch_out" || submitted=""
array=${submitted%%;*}
if ! [[ $array =~ ^[0-9]+$ ]]; then
  echo "$0: sbatch did not submit the sweep: $submitted" >&2
  exit 1
fi
if [ -z "$dir" ]; then
  dir="$TOLVARENT_OUT_DIR/$array"
  mkdir -p "$dir"
  write_run_conf "$dir/run.conf" engine=slurm "shards=$shards" "bin=$TOLVARENT_BIN" \
    "args=${TOLVARENT_ARGS:-}" "relay=$relay" "retry_pause=$pause" "max_running=$running" \
    "${@/#/sbatch_option=}" || exit 1
  echo "sweep: job $array, $shards shards, into $dir"
else
  echo "sweep: job $array, shards $list of $shards, into $dir"
fi
last=""
while IFS= read -r line <&"$sbatch_out"; do last=$line; done
exec {sbatch_out}<&-
array_status=${last#sbatch-status=}
[[ $array_status =~ ^[0-9]+$ ]] || array_status=1
((array_status == 0)) ||
  echo "sweep: job $array ended with status $array_status; deploy/resume.sh $dir re-runs what is missing" >&2

finish=$(printf '%q ' "$deploy/finish.sh" "$dir" "$shards")
finish_status=0
submitted=$(sbatch --parsable --job-name=tolvarent-finish "$@" \
  --dependency="afterok:$array" --kill-on-invalid-dep=yes \
  --output="$dir/finish-%j.out" --wrap="$finish") || finish_status=$?
echo "check: job ${submitted%%;*}, output in $dir/finish-${submitted%%;*}.out"
# With --wait, a failed array fails the whole; the cancelled check job that
# follows it would end with status 0 as it never ran.
((array_status == 0)) || exit "$array_status"
exit "$finish_status"
