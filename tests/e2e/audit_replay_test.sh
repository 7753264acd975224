#!/usr/bin/env bash
# tolvarent-audit against the real program on a replayed archive:
# 1. The program's requests to the simulator, as the simulator logged them,
#    are recorded as an archive in the relay's manifest format (a fault spoils one reply's rows, another
#    fails a download), the archive is served by `exchange-sim --replay` and
#    the program run against it; the audit's as_specified files equal the
#    program's, line for line, run fields aside.
# 2. The same archive without the forming newest candle of each series,
#    replayed, gives the program's lines that closed_candles holds.
# 3. stop_first and the closed-candle sets hold as many lines as the program,
#    and data_quality.jsonl one line per series.
# 4. The audit killed at each write and at each rename it makes (strace
#    injects SIGKILL there) leaves each of its files whole or absent.
# Environment (set by CTest): TOLVARENT_E2E_BIN, EXCHANGE_SIM_BIN,
# TOLVARENT_AUDIT_BIN.
# shellcheck source-path=SCRIPTDIR source=../support/lib.sh
source "$(dirname "$0")/../support/lib.sh"
: "${TOLVARENT_AUDIT_BIN:?}" "${TOLVARENT_ARCHIVE_BIN:?}"
"$repo/scripts/packages.sh" curl jq strace >/dev/null

# The program's run against ORIGIN into $work/NAME/.
run_program() { # NAME ORIGIN
  mkdir -p "$work/$1"
  (cd "$work/$1" && TOLVARENT_E2E_ORIGIN=$2 "$TOLVARENT_E2E_BIN" -out sweep.jsonl \
    -trades-out trades.jsonl >summary.json) || fail "$1: the program failed"
}

# The lines of FILE without their run fields.
unstamped() {
  sed -E 's/^\{"run_at":"[^"]*","host":"[^"]*",//' "$1"
}

expect_same() { # WANT GOT
  [ -s "$1" ] || fail "$1 is empty"
  cmp -s <(unstamped "$1") <(unstamped "$2") ||
    fail "$2 differs from $1: $(diff <(unstamped "$1") <(unstamped "$2") | head -c 800)"
}

# 1. Record, replay, audit.
start_sim --log --seed 7 --live 3 --fault ETH-USDT-SWAP@15m=badrows --fault SOL-USDT-SWAP@5m=fewrows
run_program live "$TOLVARENT_E2E_ORIGIN"
archive=$work/archive
sed -n 's/^GET \([^ ]*\) -> .*/\1/p' "$work/sim.err" | sort -u |
  record_archive "$TOLVARENT_ARCHIVE_BIN" "$TOLVARENT_E2E_ORIGIN" "$archive" || fail "cannot record the archive"
stop_pid "$sim_pid"
start_sim --replay "$archive"
run_program replayed "$TOLVARENT_E2E_ORIGIN"
expect_same "$work/live/sweep.jsonl" "$work/replayed/sweep.jsonl"
grep -q '"error":"candles too few: ' "$work/replayed/sweep.jsonl" || fail "no failed download in the run"
"$TOLVARENT_AUDIT_BIN" "$archive" -out "$work/audit" || fail "the audit failed"
expect_same "$work/replayed/sweep.jsonl" "$work/audit/as_specified.jsonl"
expect_same "$work/replayed/trades.jsonl" "$work/audit/as_specified_trades.jsonl"
step "as_specified: the program's lines"

# 2. The archive without forming candles: each reply's rows less those at
#    the newest open time whose ninth element is "0".
closed=$work/closed
mkdir -p "$closed/r"
while IFS=$'\t' read -r file request time; do
  jq -c 'if (.data | type) == "array" and (.data | length) > 0 and (.data[0] | type) == "array"
         then (.data | map(.[0] | tonumber) | max) as $newest
              | .data |= map(select(((.[0] | tonumber) == $newest and .[8] == "0") | not))
         else . end' "$archive/$file" >"$closed/$file"
  printf '%s\t%s\t%s\t%s\n' "$file" "$request" "$time" "$file"
done < <(jq -r '[.file, .request, .time] | @tsv' "$archive/manifest.jsonl") |
  "$TOLVARENT_ARCHIVE_BIN" manifest "$closed" >"$closed/manifest.jsonl" || fail "cannot write the closed archive"
stop_pid "$sim_pid"
start_sim --replay "$closed"
run_program closed "$TOLVARENT_E2E_ORIGIN"
expect_same "$work/closed/sweep.jsonl" "$work/audit/closed_candles.jsonl"
expect_same "$work/closed/trades.jsonl" "$work/audit/closed_candles_trades.jsonl"
cmp -s <(unstamped "$work/closed/sweep.jsonl") <(unstamped "$work/replayed/sweep.jsonl") &&
  fail "dropping the forming candles changed no result"
step "closed_candles: the program's lines on the archive without forming candles"

# 3. The other files.
rows=$(wc -l <"$work/replayed/sweep.jsonl")
for name in stop_first stop_first_closed_candles; do
  [ "$(wc -l <"$work/audit/$name.jsonl")" -eq "$rows" ] || fail "$name.jsonl: not $rows lines"
done
series=$(jq -r '"\(.inst_id) \(.interval)"' "$work/replayed/sweep.jsonl" | sort -u | wc -l)
[ "$(wc -l <"$work/audit/data_quality.jsonl")" -eq "$series" ] ||
  fail "data_quality.jsonl: $(wc -l <"$work/audit/data_quality.jsonl") lines, expected $series"
jq -e -s 'all(.[]; .forming_last == true) and (map(.ambiguous_bars) | add) >= 0' \
  "$work/audit/data_quality.jsonl" >/dev/null || fail "data quality: $(head -2 "$work/audit/data_quality.jsonl")"
left=$(find "$work/audit" -name '*.part')
[ -z "$left" ] || fail "temporary files left: $left"
step "the other files"

# 4. Killed at each step.
for call in write rename,renameat,renameat2; do
  for ((n = 1; ; n++)); do
    rm -rf "$work/killed"
    # In a subshell of its own, whose report of the kill goes nowhere. A
    # sanitizer build's leak check cannot run under a tracer.
    (ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -o /dev/null -e trace="$call" -e inject="$call":signal=KILL:when="$n" \
      "$TOLVARENT_AUDIT_BIN" "$archive" -out "$work/killed" 2>/dev/null; exit $?) 2>/dev/null
    status=$?
    for f in "$work"/killed/*.jsonl; do
      [ -e "$f" ] || continue
      expect_same "$work/audit/$(basename "$f")" "$f"
    done
    ((status == 0)) && break
    ((n < 200)) || fail "still killed after $n ${call%%,*} calls"
  done
  [ "$n" -gt 1 ] || fail "no ${call%%,*} call was killed"
  step "killed at each of $((n - 1)) ${call%%,*} calls: every file whole or absent"
done
step "passed"
