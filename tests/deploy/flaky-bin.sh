#!/usr/bin/env bash
# Stands in for the program in recipe tests: runs the real one, but the first
# FLAKY_FAILURES runs of shard FLAKY_SHARD then exit with status 1 ("records
# were lost"), as a run that loses lines does. Each run of that shard appends
# a line to FLAKY_MARK, so a test can count the tries; with FLAKY_RUNS set,
# every run of any shard appends the shard's number to that file, so a test
# can tell which shards ran.
# Not -e: tests that come out false steer the script ([ ] && ..., (( )) || ...),
# and the real program's status is passed on, whatever it is.
set -uo pipefail
: "${FLAKY_REAL_BIN:?}" "${FLAKY_SHARD:?}" "${FLAKY_FAILURES:?}" "${FLAKY_MARK:?}"
shard=""
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
  [ "${args[i]}" = "-shard" ] && shard=${args[i + 1]}
done
[ -z "${FLAKY_RUNS:-}" ] || echo "$shard" >>"$FLAKY_RUNS"
[ "$shard" = "$FLAKY_SHARD" ] || exec "$FLAKY_REAL_BIN" "$@"

echo "try" >>"$FLAKY_MARK"
"$FLAKY_REAL_BIN" "$@" || exit $?
(($(wc -l <"$FLAKY_MARK") > FLAKY_FAILURES)) || exit 1
