# shellcheck shell=bash
# Shared by the deploy, package and end-to-end shell tests (sourced): the checkout, a work directory removed
# at the end, services started by the test and stopped by PID on every exit,
# the exchange simulator on a free port, and row comparisons.
#
# Environment (set by CTest): TOLVARENT_E2E_BIN (the program's test build,
# which takes the exchange's origin from TOLVARENT_E2E_ORIGIN),
# EXCHANGE_SIM_BIN.
# Not -e: the tests run commands that must fail and check their statuses
# themselves; a failed check ends the test through its own message.
set -uo pipefail
: "${TOLVARENT_E2E_BIN:?}" "${EXCHANGE_SIM_BIN:?}"

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$repo/scripts/exchange-sim.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvarent-deploy.XXXXXX")
services=() # PIDs, stopped last-started first
# Settings per instrument (result lines when no download fails), from the
# report's grid, which a test holds to the program's table. Read by the tests
# that source this file.
# shellcheck disable=SC2034
settings_per_instrument=$(PYTHONPATH=$repo/tools/report python3 -c \
  'from sweep_report import grid; print(len(grid.INTERVALS) * len(grid.STRATEGIES) * len(grid.THRESHOLDS))')

# A progress line with the seconds since the test started, for the log.
step() {
  echo "[${SECONDS}s] $*"
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Stops one service: SIGTERM, up to 10 s to end, then SIGKILL.
stop_pid() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  local kept=()
  for p in "${services[@]}"; do [ "$p" = "$pid" ] || kept+=("$p"); done
  services=("${kept[@]}")
}

cleanup() {
  for ((i = ${#services[@]} - 1; i >= 0; i--)); do stop_pid "${services[i]}"; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts the exchange simulator with ARGS on a free port, sets sim_pid and
# points the program's test build at it (exported TOLVARENT_E2E_ORIGIN, which
# the recipes pass on to their shards).
start_sim() {
  start_exchange_sim "$EXCHANGE_SIM_BIN" "$work/sim.port" "$work/sim.err" --port 0 "$@" ||
    fail "exchange-sim did not start: $(cat "$work/sim.err")"
  sim_pid=$exchange_sim_pid
  services+=("$sim_pid")
  export TOLVARENT_E2E_ORIGIN=$exchange_sim_origin
}

# Prints a loopback TCP port that was free a moment ago, for servers that
# cannot be told to pick one themselves.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The lines of FILE... with each run's stamp and host masked, sorted, so that
# the lines of runs started apart compare as multisets.
masked_sorted() {
  cat "$@" | sed -E 's/^\{"run_at":"[^"]*","host":"[^"]*",/{"run_at":"RUN_AT","host":"HOST",/' |
    LC_ALL=C sort
}

# Runs the program unsharded with ARGS into $work/whole-sweep.jsonl and
# $work/whole-trades.jsonl.
run_whole() {
  (cd "$work" && "$TOLVARENT_E2E_BIN" "$@" -out whole-sweep.jsonl \
    -trades-out whole-trades.jsonl >whole-summary.json) || fail "the unsharded run failed"
}

# Fails unless the shards' files in DIR together hold exactly the lines of the
# unsharded run, as multisets, and there are EXPECTED_ROWS result rows.
expect_union_is_whole() { # DIR EXPECTED_ROWS
  local dir=$1 expected=$2
  masked_sorted "$work/whole-sweep.jsonl" >"$work/want-rows"
  masked_sorted "$dir"/sweep-*.jsonl >"$work/got-rows"
  masked_sorted "$work/whole-trades.jsonl" >"$work/want-trades"
  masked_sorted "$dir"/trades-*.jsonl >"$work/got-trades"
  [ "$(wc -l <"$work/want-rows")" -eq "$expected" ] ||
    fail "the unsharded run has $(wc -l <"$work/want-rows") rows, expected $expected"
  [ -s "$work/want-trades" ] || fail "the unsharded run has no trades to compare"
  cmp -s "$work/want-rows" "$work/got-rows" ||
    fail "shard rows differ from the unsharded run: $(diff "$work/want-rows" "$work/got-rows" | head -c 600)"
  cmp -s "$work/want-trades" "$work/got-trades" ||
    fail "shard trades differ from the unsharded run: $(diff "$work/want-trades" "$work/got-trades" | head -c 600)"
}

# The exchange of the union tests: six matching ids, two in each of three
# shards; ETH is listed twice and its 15m download fails (too few candles,
# no retry pauses): 40 x 16 + 2 = 642 result rows.
# shellcheck disable=SC2034  # read by the tests that source this file
union_exchange=(--seed 1 --live 5 --fault ETH-USDT-SWAP@15m=fewrows)
# shellcheck disable=SC2034
union_rows=642
