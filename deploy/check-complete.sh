#!/usr/bin/env bash
# Checks that a sharded sweep's run directory is complete: for every shard
# 0..SHARDS-1 its summary is present (written only when the shard's program
# ended with status 0) and names that shard, its result file holds exactly
# one row per combination plus one per failed download (16 x successful
# downloads + failed downloads, the summary's "combos" + "failed"), its trade
# file exactly the summary's "trades" lines, and neither ends in a partial
# line. Prints one line per problem on standard error, or the totals on
# standard output. With --missing, prints instead the numbers of the shards
# that are not complete, one a line (what deploy/resume.sh re-runs).
# Exit status: 0 complete; 1 incomplete; 2 wrong usage.
#
# Usage: deploy/check-complete.sh [--missing] DIR SHARDS
set -euo pipefail

missing_only=0
if [ "${1:-}" = "--missing" ]; then
  missing_only=1
  shift
fi
# The reason, then the usage, on one line.
usage() {
  echo "$0: $1 (usage: $0 [--missing] DIR SHARDS)" >&2
  exit 2
}
[ $# -eq 2 ] || usage "takes DIR and SHARDS, got $# arguments"
[[ $2 =~ ^[0-9]{1,6}$ ]] && ((10#$2 >= 1)) || usage "SHARDS must be a whole number from 1, got \"$2\""
dir=$1 shards=$((10#$2))
problems=0
declare -A incomplete=()

problem() {
  echo "incomplete: $*" >&2
  problems=$((problems + 1))
}

shard_problem() { # SHARD MESSAGE
  incomplete[$1]=1
  problem "shard $1: $2"
}

# The value of one integer member of the program's indented summary.
member() {
  sed -n "s/^  \"$1\": \(-\{0,1\}[0-9]\{1,\}\),\{0,1\}\$/\1/p" "$2"
}

# Whole lines of a file; a last line without its newline is not counted.
lines() {
  wc -l <"$1"
}

ends_whole() {
  [ ! -s "$1" ] || [ "$(tail -c 1 "$1" | od -An -c | tr -d ' ')" = '\n' ]
}

# One result or trade file against the count its summary gives.
check_file() { # shard name expected what
  local file="$dir/$2"
  if [ ! -f "$file" ]; then
    shard_problem "$1" "$2 is missing"
    return
  fi
  local got
  got=$(lines "$file")
  ((got == $3)) || shard_problem "$1" "$2 has $got lines, the summary gives $3 ($4)"
  ends_whole "$file" || shard_problem "$1" "$2 ends in a partial line"
}

total_rows=0 total_trades=0 total_failed=0
for ((k = 0; k < shards; k++)); do
  summary="$dir/summary-$k.json"
  if [ ! -f "$summary" ]; then
    shard_problem "$k" "summary-$k.json is missing (the shard did not end with status 0)"
    continue
  fi
  declare -A m=()
  for key in shard shards combos failed trades; do
    m[$key]=$(member "$key" "$summary")
  done
  if [ -z "${m[shard]}" ] || [ -z "${m[shards]}" ] || [ -z "${m[combos]}" ] ||
    [ -z "${m[failed]}" ] || [ -z "${m[trades]}" ]; then
    shard_problem "$k" "summary-$k.json is not a run summary"
    continue
  fi
  if ((m[shard] != k || (m[shards] != shards && !(shards == 1 && m[shards] < 2)))); then
    shard_problem "$k" "summary-$k.json is of shard ${m[shard]} of ${m[shards]}, not $k of $shards"
    continue
  fi
  check_file "$k" "sweep-$k.jsonl" $((m[combos] + m[failed])) \
    "${m[combos]} combinations + ${m[failed]} failed downloads"
  check_file "$k" "trades-$k.jsonl" "${m[trades]}" "trades"
  total_rows=$((total_rows + m[combos] + m[failed]))
  total_trades=$((total_trades + m[trades]))
  total_failed=$((total_failed + m[failed]))
done

# A summary of a shard beyond SHARDS means the directory mixes two sweeps.
for f in "$dir"/summary-*.json; do
  [ -e "$f" ] || continue
  k=${f##*/summary-}
  k=${k%.json}
  [[ $k =~ ^[0-9]+$ ]] && ((10#$k < shards)) || problem "${f##*/} does not belong to a sweep of $shards shards"
done

if ((missing_only)); then
  for ((k = 0; k < shards; k++)); do
    [ -z "${incomplete[$k]:-}" ] || echo "$k"
  done
fi
if ((problems > 0)); then
  echo "$dir: INCOMPLETE, $problems problem(s)" >&2
  exit 1
fi
((missing_only)) || echo "$dir: complete, $shards shards, $total_rows result rows ($total_failed failed downloads), $total_trades trades"
