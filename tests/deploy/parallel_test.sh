#!/usr/bin/env bash
# The GNU parallel recipe, run for real against the exchange simulator:
# 1. three shards, one of which loses records on its first try: the retry
#    makes the sweep complete, and the shards together give exactly the
#    unsharded run's lines;
# 2. a shard that fails on every try is tried three times, and the sweep ends
#    with status 1 and the completeness check naming the shard.
source "$(dirname "$0")/lib.sh"
command -v parallel >/dev/null || fail "GNU parallel is not installed (./test.sh installs it)"

start_sim "${union_exchange[@]}"
run_whole

export FLAKY_REAL_BIN=$TOLVARENT_E2E_BIN FLAKY_SHARD=1 FLAKY_MARK=$work/tries
export TOLVARENT_BIN=$repo/tests/deploy/flaky-bin.sh TOLVARENT_RETRY_PAUSE=1

# 1. Through --sshlogin (":" is this machine), so that path is taken too.
FLAKY_FAILURES=1 TOLVARENT_OUT_DIR=$work/out TOLVARENT_RUN_ID=ok \
  "$repo/deploy/parallel/sweep.sh" 3 --sshlogin : >"$work/ok.log" 2>&1 ||
  fail "the sweep failed: $(cat "$work/ok.log")"
dir=$work/out/ok
[ "$(wc -l <"$work/tries")" -eq 2 ] || fail "shard 1 ran $(wc -l <"$work/tries") times, expected 2"
grep -q "shard 1 of 3 ended with status 1" "$work/ok.log" || fail "the failed try was not reported"
grep -q "complete, 3 shards, $union_rows result rows" "$work/ok.log" ||
  fail "no completeness line: $(cat "$work/ok.log")"
[ "$(tail -n +2 "$dir/joblog" | wc -l)" -eq 3 ] || fail "joblog: $(cat "$dir/joblog")"
for k in 0 1 2; do
  [ -s "$dir/summary-$k.json" ] || fail "summary-$k.json is missing or empty"
  grep -q "\"shard\": $k,\$" "$dir/summary-$k.json" || fail "summary-$k.json: $(cat "$dir/summary-$k.json")"
  [ -s "$dir/sweep-$k.jsonl" ] || fail "shard $k has no rows; the fixture should give every shard work"
done
expect_union_is_whole "$dir" "$union_rows"

# 2. Shard 0 fails on every try; one instrument per shard keeps the tries short.
rm -f "$work/tries"
FLAKY_FAILURES=99 FLAKY_SHARD=0 TOLVARENT_OUT_DIR=$work/out TOLVARENT_RUN_ID=bad \
  TOLVARENT_ARGS="-max-symbols 1" \
  "$repo/deploy/parallel/sweep.sh" 2 --jobs 1 >"$work/bad.log" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "a failing shard gave status $status: $(cat "$work/bad.log")"
[ "$(wc -l <"$work/tries")" -eq 3 ] || fail "shard 0 ran $(wc -l <"$work/tries") times, expected 3"
grep -q "shard 0: summary-0.json is missing" "$work/bad.log" || fail "check output: $(cat "$work/bad.log")"
grep -q "1 shard(s) failed after 3 tries" "$work/bad.log" || fail "no failure line: $(cat "$work/bad.log")"
[ -s "$work/out/bad/summary-1.json" ] || fail "the good shard's summary is missing"
[ "$(wc -l <"$work/out/bad/sweep-1.jsonl")" -eq $((7 * 16)) ] ||
  fail "TOLVARENT_ARGS did not reach the program: $(wc -l <"$work/out/bad/sweep-1.jsonl") rows"

step "parallel recipe: retried, complete, union equals the unsharded run; a lost shard is reported"
