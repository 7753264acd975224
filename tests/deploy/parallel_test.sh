#!/usr/bin/env bash
# The GNU parallel recipe, run for real against the exchange simulator:
# 1. three shards, one of which loses records on its first try: the retry
#    makes the sweep complete, and the shards together give exactly the
#    unsharded run's lines; the joblog has every try;
# 2. a shard that fails on every try is tried three times, and the sweep ends
#    with status 1, the completeness check naming the shard and the failure
#    lines naming deploy/resume.sh with the run's folder;
# 3. deploy/resume.sh on that run re-runs that shard alone, with the run's
#    settings, and the run is complete; its tries follow on in the joblog;
#    A run.conf with options that could move the shards' files is refused;
# 3b. on a terminal, a line counts the shards done (and not in a log file);
# 3c. a complete sweep that cannot be reported ends with status 3;
# 4. with TOLVARENT_RELAY the shards reach the exchange through the relay
#    (the simulator stands in for it) and nowhere else;
# 5. without GNU parallel, the sweep says so and starts nothing.
# shellcheck source-path=SCRIPTDIR
source "$(dirname "$0")/../support/lib.sh"
command -v parallel >/dev/null || fail "GNU parallel is not installed (./test.sh installs it)"

start_sim "${union_exchange[@]}"
run_whole

# Succeeds when the joblog FILE holds the header and N tries numbered 1..N,
# with STATUSES (space-separated) as their exit values in the order of their
# numbers (parallel writes a line when a try ends, so lines are in the order
# the tries ended).
joblog_is() { # FILE N STATUSES
  [ "$(head -n 1 "$1" | cut -f 1,7)" = "Seq	Exitval" ] &&
    [ "$(tail -n +2 "$1" | sort -n -k 1,1 | cut -f 1 | paste -sd ' ')" = "$(seq -s ' ' 1 "$2")" ] &&
    [ "$(tail -n +2 "$1" | sort -n -k 1,1 | cut -f 7 | paste -sd ' ')" = "$3" ]
}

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
if [ -x "$repo/report.sh" ]; then
  [ "$(grep -c "^report: " "$work/ok.log")" -eq 1 ] || fail "the report line is not there once: $(cat "$work/ok.log")"
fi
# Three first tries (shard 1's failed), then shard 1's second.
joblog_is "$dir/joblog" 4 "0 1 0 0" || fail "joblog: $(cat "$dir/joblog")"
! grep -q "shards done" "$work/ok.log" || fail "a progress line in a log file: $(cat "$work/ok.log")"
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
bad=$work/out/bad
grep -qxF "sweep: 1 shard(s) failed after 3 tries (0); see $bad/joblog; deploy/resume.sh $bad re-runs what is missing" \
  "$work/bad.log" || fail "no failure line: $(cat "$work/bad.log")"
grep -qxF "finish: $bad is not complete; deploy/resume.sh $bad re-runs the shards it lacks" "$work/bad.log" ||
  fail "no line from the check: $(cat "$work/bad.log")"
# Shards 0 and 1, then shard 0 twice more.
joblog_is "$bad/joblog" 4 "1 0 1 1" || fail "joblog: $(cat "$bad/joblog")"
[ -s "$work/out/bad/summary-1.json" ] || fail "the good shard's summary is missing"
[ "$(wc -l <"$work/out/bad/sweep-1.jsonl")" -eq $settings_per_instrument ] ||
  fail "TOLVARENT_ARGS did not reach the program: $(wc -l <"$work/out/bad/sweep-1.jsonl") rows"

# 3. The lost shard's fourth try succeeds; shard 1 must not run again.
step "resume"
FLAKY_FAILURES=3 FLAKY_SHARD=0 FLAKY_RUNS=$work/runs \
  "$repo/deploy/resume.sh" "$work/out/bad" >"$work/resume.log" 2>&1 ||
  fail "resume failed: $(cat "$work/resume.log")"
[ "$(cat "$work/runs")" = 0 ] || fail "resume ran shards $(paste -sd, "$work/runs"), expected 0 alone"
grep -q "^resume: re-running shard(s) 0 of 2 with parallel" "$work/resume.log" ||
  fail "resume output: $(cat "$work/resume.log")"
grep -q "complete, 2 shards" "$work/resume.log" || fail "no completeness line: $(cat "$work/resume.log")"
grep -q "\"symbols\": 1,\$" "$work/out/bad/summary-0.json" ||
  fail "the resumed shard lost the run's options: $(cat "$work/out/bad/summary-0.json")"
joblog_is "$bad/joblog" 5 "1 0 1 1 0" || fail "joblog after the resume: $(cat "$bad/joblog")"
rm -f "$work/runs"
"$repo/deploy/resume.sh" "$work/out/bad" >"$work/resume2.log" 2>&1 || fail "$(cat "$work/resume2.log")"
grep -q "no shard of $work/out/bad is missing" "$work/resume2.log" && [ ! -e "$work/runs" ] ||
  fail "a complete run was resumed: $(cat "$work/resume2.log")"

# A run.conf whose options could move the shards' files is refused before
# anything runs.
rm -f "$bad/summary-0.json" "$work/runs"
cp "$bad/run.conf" "$work/run.conf.good"
for args in "-max-symbols 1 --" "-max-symbols 1 -out x.jsonl" "-" "-shard=1" "word"; do
  sed "s/^args=.*/args=$args/" "$work/run.conf.good" >"$bad/run.conf"
  status=0
  FLAKY_FAILURES=0 FLAKY_SHARD=0 FLAKY_RUNS=$work/runs "$repo/deploy/resume.sh" "$bad" >"$work/resume3.log" 2>&1 ||
    status=$?
  [ "$status" -eq 2 ] && [ ! -e "$work/runs" ] || fail "run.conf args=$args: status $status: $(cat "$work/resume3.log")"
  grep -qF "TOLVARENT_ARGS may hold only -max-symbols N" "$work/resume3.log" &&
    grep -qxF "$repo/deploy/resume.sh: $bad/run.conf holds settings the shards refuse (above); nothing was resumed" \
      "$work/resume3.log" || fail "run.conf args=$args: $(cat "$work/resume3.log")"
done
cp "$work/run.conf.good" "$bad/run.conf"

step "progress on a terminal"
TOLVARENT_BIN=$TOLVARENT_E2E_BIN TOLVARENT_OUT_DIR=$work/out TOLVARENT_RUN_ID=tty TOLVARENT_ARGS="-max-symbols 1" \
  script -qec "$repo/deploy/parallel/sweep.sh 2" /dev/null >"$work/tty.log" 2>&1 </dev/null ||
  fail "the sweep on a terminal failed: $(cat "$work/tty.log")"
grep -aq $'\r\e\\[Ksweep: 2/2 shards done\r$' "$work/tty.log" || fail "no progress line: $(cat -A "$work/tty.log")"
grep -q "complete, 2 shards" "$work/tty.log" || fail "tty: $(cat "$work/tty.log")"

# 3c. A complete sweep whose report cannot be written (report.html a folder)
#    is status 3, not the 1 of an incomplete one, and says so.
if [ -x "$repo/report.sh" ]; then
  step "complete, but no report"
  mkdir -p "$work/out/unreported/report.html"
  status=0
  TOLVARENT_BIN=$TOLVARENT_E2E_BIN TOLVARENT_OUT_DIR=$work/out TOLVARENT_RUN_ID=unreported \
    TOLVARENT_ARGS="-max-symbols 1" "$repo/deploy/parallel/sweep.sh" 2 >"$work/unreported.log" 2>&1 || status=$?
  [ "$status" -eq 3 ] && grep -q "complete, 2 shards" "$work/unreported.log" &&
    grep -qF "finish: $work/out/unreported is complete, but left out of the report" "$work/unreported.log" ||
    fail "a sweep that could not be reported: status $status: $(cat "$work/unreported.log")"
fi

# 4. The program's own origin leads nowhere; only the relay setting can get
#    the shards to the simulator.
step "relay"
relay=${TOLVARENT_E2E_ORIGIN#http://}
TOLVARENT_RELAY=$relay TOLVARENT_E2E_ORIGIN=http://127.0.0.1:$(free_port) TOLVARENT_BIN=$TOLVARENT_E2E_BIN \
  TOLVARENT_OUT_DIR=$work/out TOLVARENT_RUN_ID=relay TOLVARENT_ARGS="-max-symbols 1" \
  "$repo/deploy/parallel/sweep.sh" 2 >"$work/relay.log" 2>&1 || fail "the relayed sweep failed: $(cat "$work/relay.log")"
grep -q "complete, 2 shards" "$work/relay.log" || fail "relay: $(cat "$work/relay.log")"
grep -qx "relay=$relay" "$work/out/relay/run.conf" && grep -qx "jobs=6" "$work/out/relay/run.conf" ||
  fail "run.conf: $(cat "$work/out/relay/run.conf")"
status=0
TOLVARENT_RELAY="$relay/x" TOLVARENT_BIN=$TOLVARENT_E2E_BIN TOLVARENT_OUT_DIR=$work/out TOLVARENT_RUN_ID=bad-relay \
  "$repo/deploy/parallel/sweep.sh" 2 >"$work/bad-relay.log" 2>&1 || status=$?
[ "$status" -eq 2 ] && grep -q "TOLVARENT_RELAY must be host:port" "$work/bad-relay.log" &&
  [ ! -e "$work/out/bad-relay" ] || fail "a bad relay: status $status: $(cat "$work/bad-relay.log")"

# 5. PATH without parallel (the tools the script needs before its check
#    only), or with a program of that name that is not GNU parallel.
step "no GNU parallel"
mkdir -p "$work/bare" "$work/other"
for tool in bash env dirname realpath date; do ln -s "$(command -v "$tool")" "$work/bare/$tool"; done
printf '#!/bin/sh
echo "parallel: unknown option $1" >&2
exit 1
' >"$work/other/parallel"
chmod +x "$work/other/parallel"
for path in "$work/bare" "$work/other:$PATH"; do
  status=0
  PATH=$path TOLVARENT_OUT_DIR=$work/none TOLVARENT_RUN_ID=x \
    "$repo/deploy/parallel/sweep.sh" 2 >"$work/none.log" 2>&1 || status=$?
  [ "$status" -eq 1 ] && grep -q "GNU parallel is not installed; install it first" "$work/none.log" ||
    fail "PATH=$path: status $status: $(cat "$work/none.log")"
  ! grep -q "failed" "$work/none.log" || fail "PATH=$path: $(cat "$work/none.log")"
  [ ! -e "$work/none" ] || fail "PATH=$path: the sweep made its run directory"
done

step "parallel recipe: retried, complete, union equals the unsharded run; a lost shard is reported and resumed; relay; no parallel"
