#!/usr/bin/env bash
# Re-runs the shards of a sweep that are not complete (no summary, or files
# that do not match it: what deploy/check-complete.sh --missing lists),
# through the engine that ran the sweep, then checks the whole run:
#   Slurm         an array of just those shards, with the run's shard count,
#                 and the check job after it (deploy/slurm/submit.sh)
#   GNU parallel  just those shards, then the check (deploy/parallel/sweep.sh)
# The shards run with the settings the run recorded in RUN_DIR/run.conf:
# the same program, options and relay. When every shard is complete, only
# the check runs. Start it once the sweep's engine is done with the run: a
# shard that is still running holds its lock, and its retry gives up.
#
# Usage: deploy/resume.sh RUN_DIR [options...]
#   The options follow those the run was started with: sbatch options for a
#   Slurm run (e.g. --wait, --partition), --jobs J or --sshlogin HOSTS for a
#   GNU parallel run. TOLVARENT_RETRY_PAUSE and TOLVARENT_MAX_RUNNING, when
#   set, replace the recorded ones.
# Exit status: that of the engine's recipe: 0 when the run is complete (for
# Slurm without --wait: submitted); 1 otherwise; 2 wrong usage or no run; 3
# complete, but the report or the ingest failed (deploy/finish.sh).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "$0: needs RUN_DIR, the folder of the run (usage: $0 RUN_DIR [options...])" >&2
  exit 2
fi
dir=$(realpath -m "$1")
shift
deploy=$(cd "$(dirname "$0")" && pwd)
. "$deploy/common.sh"
declare -A run_conf=()
run_conf_sbatch_option=()
read_run_conf "$dir/run.conf" || exit 2
shards=${run_conf[shards]:-}
engine=${run_conf[engine]:-}
if ! [[ $shards =~ ^[0-9]{1,6}$ ]] || ((10#$shards < 1)); then
  echo "$0: $dir/run.conf gives no shard count" >&2
  exit 2
fi

# The recorded program, options and relay, checked as every shard will check
# them before anything runs: run.conf is a file, and files get edited.
if ! TOLVARENT_BIN=${run_conf[bin]:-} TOLVARENT_ARGS=${run_conf[args]:-} \
  TOLVARENT_RELAY=${run_conf[relay]:-} "$deploy/run-shard.sh" --check; then
  echo "$0: $dir/run.conf holds settings the shards refuse (above); nothing was resumed" >&2
  exit 2
fi

missing_status=0
missing=$("$deploy/check-complete.sh" --missing "$dir" "$shards" 2>/dev/null) || missing_status=$?
if ((missing_status > 1)); then
  echo "$0: cannot check $dir" >&2
  exit 2
fi
if [ -z "$missing" ]; then
  echo "resume: no shard of $dir is missing"
  exec "$deploy/finish.sh" "$dir" "$shards"
fi
list=$(paste -sd, <<<"$missing")
echo "resume: re-running shard(s) $list of $shards with $engine"

export TOLVARENT_BIN=${run_conf[bin]:-} TOLVARENT_ARGS=${run_conf[args]:-}
export TOLVARENT_RELAY=${run_conf[relay]:-} TOLVARENT_SHARD_LIST=$list
export TOLVARENT_RETRY_PAUSE=${TOLVARENT_RETRY_PAUSE:-${run_conf[retry_pause]:-30}}
case $engine in
  parallel)
    options=()
    [ -z "${run_conf[jobs]:-}" ] || options+=(--jobs "${run_conf[jobs]}")
    [ -z "${run_conf[sshlogin]:-}" ] || options+=(--sshlogin "${run_conf[sshlogin]}")
    export TOLVARENT_OUT_DIR=${dir%/*} TOLVARENT_RUN_ID=${dir##*/}
    exec "$deploy/parallel/sweep.sh" "$shards" "${options[@]}" "$@"
    ;;
  slurm)
    export TOLVARENT_MAX_RUNNING=${TOLVARENT_MAX_RUNNING:-${run_conf[max_running]:-}}
    export TOLVARENT_RUN_DIR=$dir
    exec "$deploy/slurm/submit.sh" "$shards" "${run_conf_sbatch_option[@]}" "$@"
    ;;
  *)
    echo "$0: $dir/run.conf names no engine this script knows: \"$engine\"" >&2
    exit 2
    ;;
esac
