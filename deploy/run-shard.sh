#!/usr/bin/env bash
# Runs one shard of a sweep once, writing into the run directory that all
# shards of the sweep share:
#   DIR/sweep-SHARD.jsonl   result rows      (-out)
#   DIR/trades-SHARD.jsonl  trades           (-trades-out)
#   DIR/summary-SHARD.json  the run summary  (standard output)
# The summary is put in place only when the program ends with status 0, so
# its presence means that this shard's files are complete; any other status
# (1: records were lost, 2: the run could not start or open its files)
# leaves no summary. Exits with the program's status.
#
# Usage: deploy/run-shard.sh SHARD SHARDS DIR
# Environment:
#   TOLVARENT_BIN   the program (default: this checkout's build/bin/tolvarent)
#   TOLVARENT_ARGS  extra options, split at white space, e.g. "-max-symbols 20";
#                   they come first, so they cannot move the shard or its files
set -uo pipefail

usage() {
  echo "usage: $0 SHARD SHARDS DIR  (0 <= SHARD < SHARDS)" >&2
  exit 2
}
[ $# -eq 3 ] || usage
shard=$1 shards=$2 dir=$3
[[ $shard =~ ^[0-9]+$ && $shards =~ ^[0-9]+$ ]] || usage
((10#$shards >= 1 && 10#$shard < 10#$shards)) || usage
shard=$((10#$shard)) shards=$((10#$shards))

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${TOLVARENT_BIN:-$root/build/bin/tolvarent}
if [ ! -x "$bin" ]; then
  echo "$0: no program at $bin (build it, or set TOLVARENT_BIN)" >&2
  exit 127
fi
read -ra extra <<<"${TOLVARENT_ARGS:-}"

mkdir -p "$dir" || exit 2
summary="$dir/summary-$shard.json"
rm -f "$summary"
"$bin" "${extra[@]}" -shards "$shards" -shard "$shard" \
  -out "$dir/sweep-$shard.jsonl" -trades-out "$dir/trades-$shard.jsonl" >"$summary.part"
status=$?
if [ "$status" -eq 0 ]; then
  mv -f "$summary.part" "$summary" || status=1
else
  rm -f "$summary.part"
fi
exit "$status"
