#!/usr/bin/env bash
#SBATCH --job-name=tolvarent-sweep
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
# One shard of a sweep per task of a Slurm array job:
#
#   sbatch --array=0-(N-1) deploy/slurm/sweep.sbatch     (or deploy/slurm/submit.sh N)
#
# The shard is SLURM_ARRAY_TASK_ID. The shard count is TOLVARENT_SHARDS when
# set (submit.sh and deploy/resume.sh set it, and then the array may hold any
# of the shards, such as those a run is missing); otherwise it is the
# array's size, and the array must then be 0..N-1. Each task writes
# sweep-<shard>.jsonl, trades-<shard>.jsonl and summary-<shard>.json into
# TOLVARENT_RUN_DIR, by default $TOLVARENT_OUT_DIR/<SLURM_ARRAY_JOB_ID>/. A
# try whose program exits with any status but 0 (1: records were lost; 2:
# the run could not start) is repeated after a pause, three tries in all,
# before the task fails.
#
# Environment (sbatch passes the submitter's):
#   TOLVARENT_BIN          the program (default: this checkout's build)
#   TOLVARENT_OUT_DIR      where runs go (default results/, from the submit directory)
#   TOLVARENT_ARGS         extra options: only -max-symbols N, e.g. "-max-symbols 20"
#   TOLVARENT_RELAY        host:port of the relay the downloads go through
#   TOLVARENT_RETRY_PAUSE  seconds between tries (default 30)
#   TOLVARENT_SHARDS, TOLVARENT_RUN_DIR  as above
set -euo pipefail

: "${SLURM_ARRAY_TASK_ID:?submit as an array job: sbatch --array=0-(N-1) $0}"
shard=$SLURM_ARRAY_TASK_ID
if [ -n "${TOLVARENT_SHARDS:-}" ]; then
  # run-shard.sh checks it, and that the task is one of its shards.
  shards=$TOLVARENT_SHARDS
else
  shards=$SLURM_ARRAY_TASK_COUNT
  if ((SLURM_ARRAY_TASK_MIN != 0 || SLURM_ARRAY_TASK_MAX != shards - 1)); then
    echo "tolvarent: without TOLVARENT_SHARDS the array must be 0-(N-1), got ${SLURM_ARRAY_TASK_MIN}-${SLURM_ARRAY_TASK_MAX} with $shards tasks" >&2
    exit 2
  fi
fi

# Slurm runs a copy of this script from its spool directory; the checkout is
# where the submitted script lives.
deploy=""
for candidate in \
  "$(scontrol show job "$SLURM_JOB_ID" 2>/dev/null | sed -n 's/^ *Command=\(.*\)\/slurm\/[^/]*$/\1/p' | head -n 1)" \
  "$SLURM_SUBMIT_DIR/deploy"; do
  if [ -n "$candidate" ] && [ -x "$candidate/run-shard.sh" ]; then
    deploy=$candidate
    break
  fi
done
if [ -z "$deploy" ]; then
  echo "tolvarent: cannot find deploy/run-shard.sh next to the submitted script or in $SLURM_SUBMIT_DIR" >&2
  exit 2
fi

out=${TOLVARENT_OUT_DIR:-results}
dir=${TOLVARENT_RUN_DIR:-${out%/}/$SLURM_ARRAY_JOB_ID}
pause=${TOLVARENT_RETRY_PAUSE:-30}
status=0
for try in 1 2 3; do
  "$deploy/run-shard.sh" "$shard" "$shards" "$dir" && exit 0 || status=$?
  echo "tolvarent: shard $shard of $shards, try $try of 3 ended with status $status" >&2
  ((try == 3)) || sleep "$pause"
done
echo "tolvarent: shard $shard of $shards failed after 3 tries; once the job has ended, deploy/resume.sh $dir re-runs it" >&2
exit "$status"
