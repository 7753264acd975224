#!/usr/bin/env bash
# 1,100 idle connections from an address outside RELAY_ALLOW (127.0.0.2),
# more than a default nginx holds, do not stop a sweep from an allowed one
# (127.0.0.1) started while they are open: every row, no error; and the
# relay closes them within its header time-out.
# shellcheck source-path=SCRIPTDIR source=../support/lib.sh
source "$(dirname "$0")/../support/lib.sh"
# shellcheck source=relay_lib.sh
source "$(dirname "$0")/relay_lib.sh"

live=2
start_sim --live "$live"
archive=$work/archive
start_relay "$archive" RELAY_ALLOW=127.0.0.1/32
python3 "$repo/tests/deploy/relay_idle.py" 127.0.0.2 "$relay_port" 1100 30 "$work/ready" 2>"$work/idle.err" &
services+=("$!")
idle=$!
for _ in $(seq 200); do
  [ -s "$work/ready" ] && break
  kill -0 "$idle" 2>/dev/null || fail "the idle connections could not be opened: $(cat "$work/idle.err")"
  sleep 0.05
done
[ "$(cat "$work/ready" 2>/dev/null)" = 1100 ] || fail "the idle connections are not open"
step "1,100 idle connections from 127.0.0.2 open"

mkdir "$work/sweep"
status=0
(cd "$work/sweep" && TOLVARENT_E2E_ORIGIN="http://127.0.0.1:$relay_port" exec "$TOLVARENT_E2E_BIN" \
  -out sweep.jsonl >summary.json 2>err) || status=$?
[ "$status" -eq 0 ] || fail "the sweep ended with $status: $(tail -n 3 "$work/sweep/err")"
rows=$(((live + 1) * settings_per_instrument))
[ "$(wc -l <"$work/sweep/sweep.jsonl")" -eq "$rows" ] ||
  fail "$(wc -l <"$work/sweep/sweep.jsonl") rows, expected $rows"
grep -q '"error"' "$work/sweep/sweep.jsonl" && fail "error rows: $(grep -m 3 '"error"' "$work/sweep/sweep.jsonl")"
step "a sweep from 127.0.0.1 meanwhile: $rows rows, no error"

# The relay closes them after its header time-out (5 s): none is left.
for _ in $(seq 200); do
  open=$(ss -Htn state established "( sport = :$relay_port )" dst 127.0.0.2 | wc -l)
  ((open == 0)) && break
  sleep 0.1
done
((open == 0)) || fail "$open idle connections still open after 20 s"
stop_pid "$idle"
stop_relay "$archive" >/dev/null
step "the relay closed the idle connections"
