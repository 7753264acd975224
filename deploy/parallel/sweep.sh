#!/usr/bin/env bash
# Runs a sweep of N shards with GNU parallel, on this machine or, with
# --sshlogin, on several. The shards write into one run directory,
# $TOLVARENT_OUT_DIR/<run id>/, as the Slurm recipe does (sweep-<shard>.jsonl,
# trades-<shard>.jsonl, summary-<shard>.json), plus parallel's joblog and the
# run's settings (run.conf, read by deploy/resume.sh). A shard whose program
# exits with any status but 0 is tried again after a pause, three tries in
# all; the joblog keeps every try. On a terminal a line counts the shards
# done. At the end deploy/finish.sh checks that the sweep is complete and
# writes the report when this checkout has one.
#
# Usage: deploy/parallel/sweep.sh N [--sshlogin HOSTS] [--jobs J]
#   --sshlogin HOSTS  parallel's list of hosts, e.g. "node1,node2" or
#                     "2/node1,:" (":" is this machine). Every host needs this
#                     checkout and the output directory at the same paths
#                     (a shared file system), and its own address.
#   --jobs J          shards run at once on each host (default 2: what one
#                     address sustains within the exchange's rate limit; 6
#                     behind a relay, which keeps to the limit itself; see
#                     docs/scale-out.md)
# Environment: TOLVARENT_BIN, TOLVARENT_OUT_DIR (default results/),
#   TOLVARENT_ARGS, TOLVARENT_RELAY (host:port), TOLVARENT_RETRY_PAUSE
#   (seconds, default 30), as for the Slurm recipe; TOLVARENT_RUN_ID names
#   the run directory (default: the start time and this script's process
#   id); TOLVARENT_SHARD_LIST (e.g. "1,4"; set by deploy/resume.sh) runs only
#   those shards, into a run directory of N shards.
# Exit status: 0 when the sweep is complete; 1 otherwise, also when GNU
# parallel is missing; 2 wrong usage or settings (run-shard.sh --check); 3
# complete, but the report or the ingest failed (finish.sh says which).
set -euo pipefail

# The reason, then the usage, on one line.
usage() {
  echo "$0: $1 (usage: $0 N [--sshlogin HOSTS] [--jobs J])" >&2
  exit 2
}
[ $# -ge 1 ] || usage "needs N, the number of shards"
[[ $1 =~ ^[0-9]{1,6}$ ]] && ((10#$1 >= 1)) || usage "N must be a whole number from 1, got \"$1\""
shards=$((10#$1))
shift
jobs=""
sshlogin=""
while [ $# -gt 0 ]; do
  case $1 in
    --sshlogin) [ $# -ge 2 ] && [ -n "$2" ] || usage "--sshlogin needs HOSTS"; sshlogin=$2; shift 2 ;;
    --jobs)
      [ $# -ge 2 ] && [[ $2 =~ ^[1-9][0-9]{0,3}$ ]] || usage "--jobs takes a whole number from 1 to 9999"
      jobs=$2
      shift 2
      ;;
    *) usage "unknown argument \"$1\"" ;;
  esac
done

deploy=$(cd "$(dirname "$0")/.." && pwd)
root=$(dirname "$deploy")
. "$deploy/common.sh"
relay=${TOLVARENT_RELAY:-}
if [ -z "$jobs" ]; then
  jobs=2
  [ -z "$relay" ] || jobs=6
fi
bin=$(realpath -m "${TOLVARENT_BIN:-$root/build/bin/tolvarent}")
dir=$(realpath -m "${TOLVARENT_OUT_DIR:-results}")/${TOLVARENT_RUN_ID:-$(date +%Y%m%d-%H%M%S)-$$}
pause=${TOLVARENT_RETRY_PAUSE:-30}
[[ $pause =~ ^[0-9]{1,6}$ ]] || usage "TOLVARENT_RETRY_PAUSE must be whole seconds, got \"$pause\""
list=${TOLVARENT_SHARD_LIST:-}
if [ -n "$list" ] && ! valid_shard_list "$list" "$shards"; then
  echo "$0: TOLVARENT_SHARD_LIST must be shard numbers below $shards joined by commas, got \"$list\"" >&2
  exit 2
fi

# Checked before anything is made: moreutils ships another program of the
# same name, and without either the joblog would be the only trace.
version=$(parallel --version 2>/dev/null) || version=""
if [[ $version != "GNU parallel"* ]]; then
  echo "$0: GNU parallel is not installed; install it first (Debian: apt-get install parallel, or scripts/packages.sh parallel)" >&2
  exit 1
fi

# The program and the relay, as every shard will check them.
TOLVARENT_BIN=$bin "$deploy/run-shard.sh" --check || exit 2

mkdir -p "$dir" || exit 1
if [ -f "$dir/run.conf" ]; then
  declare -A run_conf=()
  read_run_conf "$dir/run.conf" || exit 1
  if [ "${run_conf[shards]:-}" != "$shards" ]; then
    echo "$0: $dir holds a sweep of ${run_conf[shards]:-an unknown number of} shards, not $shards" >&2
    exit 2
  fi
else
  write_run_conf "$dir/run.conf" engine=parallel "shards=$shards" "bin=$bin" \
    "args=${TOLVARENT_ARGS:-}" "relay=$relay" "retry_pause=$pause" "jobs=$jobs" \
    "sshlogin=$sshlogin" || exit 1
fi
if [ -n "$list" ]; then
  echo "sweep: shards $list of $shards into $dir"
else
  echo "sweep: $shards shards into $dir"
fi

# Each job is one try; the environment is spelled out in the command so that
# it reaches remote hosts too. Output goes out line by line: grouped output
# would drop what failed tries printed, such as the program's own error
# message.
cmd="TOLVARENT_BIN=$(printf %q "$bin") TOLVARENT_ARGS=$(printf %q "${TOLVARENT_ARGS:-}")"
cmd+=" TOLVARENT_RELAY=$(printf %q "$relay")"
cmd+=" $(printf %q "$deploy/run-shard.sh") {} $shards $(printf %q "$dir")"
cmd+=" || { s=\$?; echo \"tolvarent: shard {} of $shards ended with status \$s\" >&2; exit \$s; }"
hosts=()
[ -z "$sshlogin" ] || hosts=(--sshlogin "$sshlogin")
if [ -n "$list" ]; then read -ra todo <<<"${list//,/ }"; else read -ra todo < <(seq -s ' ' 0 $((shards - 1))); fi
all=("${todo[@]}")

# Shards done (their summary in place) of those this sweep runs.
shards_done() {
  local k n=0
  for k in "${all[@]}"; do [ -f "$dir/summary-$k.json" ] && n=$((n + 1)); done
  echo "$n"
}
# On a terminal, one line redrawn as shards complete.
progress_pid=""
if [ -t 2 ]; then
  (
    last=""
    # Ends with the sweep, however the sweep ends.
    while kill -0 "$$" 2>/dev/null; do
      now=$(shards_done)
      [ "$now" = "$last" ] || printf '\r\033[Ksweep: %d/%d shards done' "$now" "${#all[@]}" >&2
      last=$now
      sleep 1
    done
  ) &
  progress_pid=$!
fi

# Three tries of each shard: a round runs the shards not yet done, and the
# next round, after the pause, those that failed in it. Each round's joblog
# is added to the run's, its sequence numbers following on from those
# already there, so the run's joblog keeps every try of every sweep and
# resume of the run.
status=0
failed=()
for try in 1 2 3; do
  rm -f "$dir/joblog.try"
  printf '%s\n' "${todo[@]}" |
    parallel --will-cite --jobs "$jobs" --line-buffer --joblog "$dir/joblog.try" \
      "${hosts[@]}" "$cmd" || status=$?
  if [ -f "$dir/joblog.try" ]; then
    [ -s "$dir/joblog" ] || head -n 1 "$dir/joblog.try" >"$dir/joblog"
    last=$(awk -F '\t' 'NR > 1 && $1 ~ /^[0-9]+$/ { s = $1 } END { print s + 0 }' "$dir/joblog")
    awk -F '\t' -v OFS='\t' -v from="$last" 'NR > 1 { $1 += from; print }' "$dir/joblog.try" >>"$dir/joblog"
    rm -f "$dir/joblog.try"
  fi
  # parallel's status counts the failed jobs up to 101; anything above is
  # its own failure, and the shards are not tried again.
  ((status <= 101)) || break
  status=0
  failed=()
  for k in "${todo[@]}"; do [ -f "$dir/summary-$k.json" ] || failed+=("$k"); done
  ((${#failed[@]})) || break
  todo=("${failed[@]}")
  ((try == 3)) || sleep "$pause"
done
if [ -n "$progress_pid" ]; then
  kill "$progress_pid"
  wait "$progress_pid" 2>/dev/null || true
  printf '\r\033[Ksweep: %d/%d shards done\n' "$(shards_done)" "${#all[@]}" >&2
fi
resume="deploy/resume.sh $dir re-runs what is missing"
if ((status > 101)); then
  echo "sweep: GNU parallel ended with status $status; see $dir/joblog; $resume" >&2
  status=1
elif ((${#failed[@]})); then
  echo "sweep: ${#failed[@]} shard(s) failed after 3 tries ($(IFS=,; echo "${failed[*]}")); see $dir/joblog; $resume" >&2
  status=1
fi

finished=0
"$deploy/finish.sh" "$dir" "$shards" || finished=$?
if ((finished == 3 && status == 0)); then exit 3; fi
((finished == 0 && status == 0)) || exit 1
