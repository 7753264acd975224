#!/usr/bin/env bash
# deploy/run-shard.sh on its own, with the program's test build against the
# exchange simulator. A first simulator holds every 3m candle reply back
# for a minute, so a shard is caught in the middle of its sweep and its
# program, left alone, would live on for at least the client's 20 s:
# 1. kill -9 of run-shard.sh ends its program at once, and the retry that
#    follows (against a second simulator without the hold-up) writes files
#    of its own: the shard is complete and equals an unsharded run;
# 2. SIGTERM, SIGINT and SIGHUP reach the program: it ends, and no summary
#    is left;
# 3. a try that finds the shard's lock held does not start, and leaves the
#    earlier files as they were;
# 4. TOLVARENT_RELAY: what is not host:port is refused before the program
#    runs, as is a program built for another origin; valid forms run a
#    program built for them; --check says the same without running it;
# 5. TOLVARENT_ARGS: only -max-symbols N, in the forms the program reads,
#    reaches the program; anything else (which could end its options or
#    move the shard's files) is refused before it starts, and by --check;
# 6. a program killed by a signal is told in one line of run-shard.sh's own,
#    without the shell's job message;
# 7. a wrong command line is told in one line: its reason, then the usage.
# shellcheck source-path=SCRIPTDIR
source "$(dirname "$0")/../support/lib.sh"
run_shard=$repo/deploy/run-shard.sh
export TOLVARENT_BIN=$TOLVARENT_E2E_BIN TOLVARENT_ARGS="-max-symbols 2"

sim_args=(--seed 3 --live 4)
held=()
for inst in ARB BTC ETH LINK SOL APT LUNA ZETA; do
  held+=(--fault "$inst-USDT-SWAP@3m=slow:60000")
done
start_sim "${sim_args[@]}" "${held[@]}"

# Starts run-shard.sh for shard 0 of 1 into DIR in the background, and waits
# until its program has written a line; sets shard_pid and program_pid.
# SIGINT is given back its default: a script's background job would ignore
# it from the start, as it does not in a terminal or under an engine.
start_shard() { # DIR
  env --default-signal=INT "$run_shard" 0 1 "$1" >"$work/shard.out" 2>&1 &
  shard_pid=$!
  for _ in $(seq 300); do
    [ -s "$1/sweep-0.jsonl" ] && break
    kill -0 "$shard_pid" 2>/dev/null || fail "run-shard.sh ended early: $(cat "$work/shard.out")"
    sleep 0.05
  done
  [ -s "$1/sweep-0.jsonl" ] || fail "the shard wrote nothing"
  program_pid=$(pgrep -P "$shard_pid" -f tolvarent-e2e) || fail "no program under run-shard.sh"
}

# Succeeds once process PID has ended (gone, or a zombie no one reaps),
# within 5 s: well before a held-up reply would let it go on.
ends() { # PID
  local state
  for _ in $(seq 100); do
    state=$(sed -n 's/^[0-9]* ([^)]*) \(.\).*/\1/p' "/proc/$1/stat" 2>/dev/null) || state=""
    [ -z "$state" ] || [ "$state" = Z ] && return 0
    sleep 0.05
  done
  return 1
}

step "1. kill -9 of run-shard.sh, then a retry"
dir=$work/killed
start_shard "$dir"
kill -KILL "$shard_pid"
wait "$shard_pid" 2>/dev/null
ends "$program_pid" || fail "the program of the killed try still runs"

step "2. stop signals reach the program"
for sig in TERM INT HUP; do
  start_shard "$work/stopped-$sig"
  kill "-$sig" "$shard_pid"
  status=0
  wait "$shard_pid" || status=$?
  ends "$program_pid" || fail "SIG$sig: the program still runs"
  [ "$status" -ne 0 ] || fail "SIG$sig: run-shard.sh ended with status 0"
  [ ! -e "$work/stopped-$sig/summary-0.json" ] && [ ! -e "$work/stopped-$sig/summary-0.json.part" ] ||
    fail "SIG$sig: a summary was left: $(ls "$work/stopped-$sig")"
done

step "1. the retry of the killed try"
stop_pid "$sim_pid"
start_sim "${sim_args[@]}"
run_whole -max-symbols 2
"$run_shard" 0 1 "$dir" >"$work/retry.out" 2>&1 || fail "the retry failed: $(cat "$work/retry.out")"
"$repo/deploy/check-complete.sh" "$dir" 1 >/dev/null 2>"$work/check.err" ||
  fail "the retry's shard is not complete: $(cat "$work/check.err")"
cmp -s <(masked_sorted "$work/whole-sweep.jsonl") <(masked_sorted "$dir/sweep-0.jsonl") ||
  fail "the retry's rows differ from the unsharded run's"
cmp -s <(masked_sorted "$work/whole-trades.jsonl") <(masked_sorted "$dir/trades-0.jsonl") ||
  fail "the retry's trades differ from the unsharded run's"

step "3. a held lock"
dir=$work/killed
cp -p "$dir/summary-0.json" "$dir/sweep-0.jsonl" "$work/"
exec 8>>"$dir/shard-0.lock"
flock 8
status=0
TOLVARENT_LOCK_WAIT=0 "$run_shard" 0 1 "$dir" >"$work/locked.out" 2>&1 || status=$?
exec 8>&-
[ "$status" -eq 2 ] || fail "with the lock held: status $status, expected 2"
grep -q "an earlier try still holds $dir/shard-0.lock" "$work/locked.out" ||
  fail "no lock message: $(cat "$work/locked.out")"
cmp -s "$dir/summary-0.json" "$work/summary-0.json" && cmp -s "$dir/sweep-0.jsonl" "$work/sweep-0.jsonl" ||
  fail "the files of the earlier try were touched"

step "4. TOLVARENT_RELAY"
# A stand-in for a program built for one origin: a script whose tail holds
# the origin as a binary keeps its string constants (bash stops at exit).
built_for() { # ORIGIN FILE
  printf '#!/bin/sh\necho "$@" >"$(dirname "$0")/argv"\necho "{}"\nexit 0\n\001%s\000' "$1" >"$2"
  chmod +x "$2"
}
built_for "http://10.0.0.5:8431" "$work/for-10.0.0.5"
# RELAY | PROGRAM | STATUS | MESSAGE
cases=(
  "127.0.0.1|for-10.0.0.5|2|must be host:port"
  "10.0.0.5:0|for-10.0.0.5|2|must be host:port"
  "10.0.0.5:65536|for-10.0.0.5|2|must be host:port"
  "10.0.0.5:08431|for-10.0.0.5|2|must be host:port"
  "256.0.0.5:8431|for-10.0.0.5|2|must be host:port"
  "10.0.0.5:8431/x|for-10.0.0.5|2|must be host:port"
  "user@10.0.0.5:8431|for-10.0.0.5|2|must be host:port"
  "relay..internal:8431|for-10.0.0.5|2|must be host:port"
  "-relay:8431|for-10.0.0.5|2|must be host:port"
  "\$(touch pwned):8431|for-10.0.0.5|2|must be host:port"
  "10.0.0.5:8431 -out x|for-10.0.0.5|2|must be host:port"
  "10.0.0.5:843|for-10.0.0.5|2|is not built for the relay 10.0.0.5:843;"
  "10.0.0.5:84311|for-10.0.0.5|2|must be host:port"
  "0.0.5:8431|for-10.0.0.5|2|must be host:port"
  "10.0.0.55:8431|for-10.0.0.5|2|is not built for the relay 10.0.0.55:8431;"
  "10.0.0.5:8431|for-10.0.0.5|0|"
  "relay-1.internal:8431|for-relay-1.internal|0|"
  "[::1]:8431|for-[::1]|0|"
)
built_for "http://relay-1.internal:8431" "$work/for-relay-1.internal"
built_for "http://[::1]:8431" "$work/for-[::1]"
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r relay program want message <<<"$c"
  n=$((n + 1))
  dir=$work/relay-$n
  status=0
  (cd "$work" && TOLVARENT_RELAY=$relay TOLVARENT_BIN=$work/$program \
    "$run_shard" 0 1 "$dir") >"$work/relay.out" 2>&1 || status=$?
  [ "$status" -eq "$want" ] && { [ -z "$message" ] || grep -qF -- "$message" "$work/relay.out"; } ||
    fail "relay \"$relay\": status $status, expected $want and \"$message\": $(cat "$work/relay.out")"
  status=0
  TOLVARENT_RELAY=$relay TOLVARENT_BIN=$work/$program "$run_shard" --check >"$work/relay.out" 2>&1 || status=$?
  [ "$status" -eq "$want" ] || fail "relay \"$relay\", --check: status $status, expected $want"
  if [ "$want" -eq 0 ]; then
    [ -f "$dir/summary-0.json" ] || fail "relay \"$relay\": no summary"
  else
    [ ! -e "$dir" ] || fail "relay \"$relay\": the refused shard made $dir"
  fi
done
[ ! -e "$work/pwned" ] || fail "a relay setting ran a command"

step "5. TOLVARENT_ARGS"
# A stand-in program that keeps its arguments, one a line.
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"$(dirname "$0")/argv"\necho "{}"\n' >"$work/keeps-argv"
chmod +x "$work/keeps-argv"
refused="TOLVARENT_ARGS may hold only -max-symbols N (the recipe sets the shard and its files)"
# ARGS | MESSAGE after the refusal ("" when accepted)
cases=(
  "-max-symbols 6 --|: \"--\" is not allowed"
  "-max-symbols 6 -|: \"-\" is not allowed"
  "-max-symbols 6 extra|: \"extra\" is not allowed"
  "-|: \"-\" is not allowed"
  "--|: \"--\" is not allowed"
  "-out x.jsonl|: \"-out\" is not allowed"
  "--trades-out=x.jsonl|: \"--trades-out=x.jsonl\" is not allowed"
  "-shard 1|: \"-shard\" is not allowed"
  "-shards=1|: \"-shards=1\" is not allowed"
  "-h|: \"-h\" is not allowed"
  "-max-symbols|: -max-symbols needs a number after it"
  "-max-symbols -out|: -max-symbols takes a whole number, not \"-out\""
  "-max-symbols=|: -max-symbols takes a whole number, not \"\""
  "-max-symbols 1e3|: -max-symbols takes a whole number, not \"1e3\""
  "-max-symbols 1__0|: -max-symbols takes a whole number, not \"1__0\""
  "-max-symbols 08|: -max-symbols takes a whole number, not \"08\""
  "-max-symbols 0x|: -max-symbols takes a whole number, not \"0x\""
  "-max-symbols 9223372036854775808|: -max-symbols takes a whole number, not \"9223372036854775808\""
  "-max-symbols \$(touch pwned)|: -max-symbols takes a whole number, not \"\$(touch\""
  "-max-symbols 2 *|: \"*\" is not allowed"
  "|"
  "-max-symbols 2|"
  "--max-symbols=-1 -max-symbols +0x_1F|"
  "-max-symbols 0o17 --max-symbols 017 -max-symbols=1_000 -max-symbols 0b1|"
)
n=0
for c in "${cases[@]}"; do
  args=${c%|*} message=${c##*|}
  n=$((n + 1))
  dir=$work/args-$n
  rm -f "$work/argv"
  status=0
  (cd "$work" && TOLVARENT_ARGS=$args TOLVARENT_BIN=$work/keeps-argv "$run_shard" 0 1 "$dir") \
    >"$work/args.out" 2>&1 || status=$?
  check=0
  TOLVARENT_ARGS=$args TOLVARENT_BIN=$work/keeps-argv "$run_shard" --check >/dev/null 2>&1 || check=$?
  if [ -n "$message" ]; then
    [ "$status" -eq 2 ] && [ "$check" -eq 2 ] || fail "args \"$args\": status $status, --check $check, expected 2"
    [ "$(cat "$work/args.out")" = "$run_shard: $refused$message; got \"$args\"" ] ||
      fail "args \"$args\": $(cat "$work/args.out")"
    [ ! -e "$dir" ] && [ ! -e "$work/argv" ] || fail "args \"$args\": the refused shard started"
  else
    [ "$status" -eq 0 ] && [ "$check" -eq 0 ] || fail "args \"$args\": status $status, --check $check: $(cat "$work/args.out")"
    read -ra want <<<"$args"
    want+=(-shards 1 -shard 0 -out "$dir/sweep-0.jsonl" -trades-out "$dir/trades-0.jsonl")
    [ "$(cat "$work/argv")" = "$(printf '%s\n' "${want[@]}")" ] ||
      fail "args \"$args\": the program got $(cat "$work/argv")"
  fi
done
[ ! -e "$work/pwned" ] || fail "an option ran a command"

step "6. a program killed by a signal"
stop_pid "$sim_pid"
start_sim "${sim_args[@]}" "${held[@]}"
start_shard "$work/program-killed"
kill -KILL "$program_pid"
status=0
wait "$shard_pid" || status=$?
[ "$status" -eq 137 ] || fail "a killed program: run-shard.sh ended with status $status"
[ "$(cat "$work/shard.out")" = "$run_shard: shard 0 of 1: the program was ended by SIGKILL" ] ||
  fail "a killed program: $(cat "$work/shard.out")"

step "7. a wrong command line: its reason, then the usage, in one line"
for case in "|takes SHARD, SHARDS and DIR, got 0 arguments" "x 2 $work/w|SHARD and SHARDS must be whole numbers, got \"x\" and \"2\"" \
  "0 0 $work/w|SHARDS must be 1 or more, got 0" "2 2 $work/w|SHARD 2 is not below SHARDS 2"; do
  read -ra args <<<"${case%%|*}"
  status=0
  "$run_shard" "${args[@]}" >"$work/usage.out" 2>&1 || status=$?
  [ "$status" -eq 2 ] && [ "$(wc -l <"$work/usage.out")" -eq 1 ] &&
    grep -qxF "$run_shard: ${case#*|} (usage: $run_shard SHARD SHARDS DIR, 0 <= SHARD < SHARDS, or $run_shard --check)" \
      "$work/usage.out" || fail "run-shard.sh ${case%%|*}: status $status: $(cat "$work/usage.out")"
done
[ ! -e "$work/w" ] || fail "a wrong command line made the shard's folder"

step "run-shard.sh: killed and stopped tries leave no program; a held lock, bad relays and options refuse to start; a killed program in one line; a wrong command line says why"
