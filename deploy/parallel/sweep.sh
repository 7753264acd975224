#!/usr/bin/env bash
# Runs a sweep of N shards with GNU parallel, on this machine or, with
# --sshlogin, on several. The shards write into one run directory,
# $TOLVARENT_OUT_DIR/<run id>/, as the Slurm recipe does (sweep-<shard>.jsonl,
# trades-<shard>.jsonl, summary-<shard>.json), plus parallel's joblog. A shard
# whose program exits with any status but 0 is tried again after a pause,
# three tries in all. At the end deploy/finish.sh checks that the sweep is
# complete and writes the report when this checkout has one.
#
# Usage: deploy/parallel/sweep.sh N [--sshlogin HOSTS] [--jobs J]
#   --sshlogin HOSTS  parallel's list of hosts, e.g. "node1,node2" or
#                     "2/node1,:" (":" is this machine). Every host needs this
#                     checkout and the output directory at the same paths
#                     (a shared file system), and its own address.
#   --jobs J          shards run at once on each host (default 2: what one
#                     address sustains within the exchange's rate limit;
#                     see docs/scale-out.md)
# Environment: TOLVARENT_BIN, TOLVARENT_OUT_DIR (default results/),
#   TOLVARENT_ARGS, TOLVARENT_RETRY_PAUSE (seconds, default 30), as for the
#   Slurm recipe; TOLVARENT_RUN_ID names the run directory (default: the
#   start time and this script's process id).
# Exit status: 0 when the sweep is complete; 1 otherwise; 2 wrong usage.
set -uo pipefail

usage() {
  echo "usage: $0 N [--sshlogin HOSTS] [--jobs J]" >&2
  exit 2
}
[ $# -ge 1 ] && [[ $1 =~ ^[0-9]+$ ]] && ((10#$1 >= 1)) || usage
shards=$((10#$1))
shift
jobs=2
hosts=()
while [ $# -gt 0 ]; do
  case $1 in
    --sshlogin) [ $# -ge 2 ] || usage; hosts=(--sshlogin "$2"); shift 2 ;;
    --jobs) [ $# -ge 2 ] && [[ $2 =~ ^[1-9][0-9]*$ ]] || usage; jobs=$2; shift 2 ;;
    *) usage ;;
  esac
done

deploy=$(cd "$(dirname "$0")/.." && pwd)
root=$(dirname "$deploy")
bin=$(realpath -m "${TOLVARENT_BIN:-$root/build/bin/tolvarent}")
dir=$(realpath -m "${TOLVARENT_OUT_DIR:-results}")/${TOLVARENT_RUN_ID:-$(date +%Y%m%d-%H%M%S)-$$}
pause=${TOLVARENT_RETRY_PAUSE:-30}
[[ $pause =~ ^[0-9]+$ ]] || usage
mkdir -p "$dir" || exit 1
echo "sweep: $shards shards into $dir"

# Each job is one try; the environment is spelled out in the command so that
# it reaches remote hosts too. A failed try waits before parallel retries it.
# Output goes out line by line: grouped output would drop what failed tries
# printed, such as the program's own error message.
cmd="TOLVARENT_BIN=$(printf %q "$bin") TOLVARENT_ARGS=$(printf %q "${TOLVARENT_ARGS:-}")"
cmd+=" $(printf %q "$deploy/run-shard.sh") {} $shards $(printf %q "$dir")"
cmd+=" || { s=\$?; echo \"tolvarent: shard {} of $shards ended with status \$s\" >&2; sleep $pause; exit \$s; }"
seq 0 $((shards - 1)) |
  parallel --will-cite --jobs "$jobs" --retries 3 --line-buffer --joblog "$dir/joblog" \
    "${hosts[@]}" "$cmd"
failed=$?
((failed == 0)) || echo "sweep: $failed shard(s) failed after 3 tries; see $dir/joblog" >&2

"$deploy/finish.sh" "$dir" "$shards" || exit 1
((failed == 0)) || exit 1
