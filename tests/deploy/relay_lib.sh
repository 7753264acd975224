# shellcheck shell=bash
# Shared by the relay tests (sourced after lib.sh): the relay of deploy/relay
# on a free loopback port in front of the simulator, and raw requests to it.
# shellcheck disable=SC2154 # repo, services: set by lib.sh

# stop.sh fetches no funding-rate histories unless a test asks for them
# (relay_funding_test.sh, relay_sweep_test.sh): the others count the files
# the relay itself archived.
export RELAY_FUNDING_RATE=${RELAY_FUNDING_RATE:-0}

# start_relay ARCHIVE_DIR [NAME=VALUE...]
# Starts the relay for ARCHIVE_DIR in front of the simulator that start_sim
# started, with the settings given, and sets relay_pid and relay_port. The
# relay is stopped by that pid at the end of the test, pass or fail.
start_relay() {
  local archive=$1
  shift
  relay_port=$(free_port)
  env RELAY_LISTEN="127.0.0.1:$relay_port" RELAY_UPSTREAM="${TOLVARENT_E2E_ORIGIN:-}" "$@" \
    "$repo/deploy/relay/start.sh" "$archive" || fail "the relay did not start"
  relay_pid=$(cat "$archive/relay.pid")
  services+=("$relay_pid")
}

# stop_relay ARCHIVE_DIR: stops it the way users do, which writes the manifest.
stop_relay() {
  "$repo/deploy/relay/stop.sh" "$1" || fail "stop.sh failed"
  kill -0 "$relay_pid" 2>/dev/null && fail "the relay still runs after stop.sh"
  local kept=()
  for p in "${services[@]}"; do [ "$p" = "$relay_pid" ] || kept+=("$p"); done
  services=("${kept[@]}")
}

# raw_status REQUEST: sends REQUEST (printf %b escapes: \r, \n) to the relay
# as it stands and prints the status code of the reply's first line, or
# "none" when there is no reply within 5 s.
raw_status() {
  local line=""
  exec 3<>"/dev/tcp/127.0.0.1/$relay_port"
  printf '%b' "$1" >&3
  IFS= read -r -t 5 line <&3 || true
  exec 3<&-
  [[ $line =~ ^HTTP/1\.[01]\ ([0-9]{3}) ]] && echo "${BASH_REMATCH[1]}" || echo none
}

# sim_requests: how many requests the simulator (started with --log, its
# standard error in $work/sim.err) has answered so far.
sim_requests() { grep -c ' -> ' "$work/sim.err" || true; }
# Until the simulator's log shows N answered requests, for at most 5 s.
await_sim_requests() {
  for _ in $(seq 100); do
    (($(sim_requests) >= $1)) && return 0
    sleep 0.05
  done
  return 1
}

# start_upstream: starts relay_upstream.py (a stand-in exchange that frames
# its replies as the candle request's instId asks and records each
# request's headers in $work/upstream-headers.jsonl) on a free loopback
# port, and sets upstream_origin. Stopped by its pid at the end of the test.
start_upstream() {
  rm -f "$work/upstream.port"
  python3 "$repo/tests/deploy/relay_upstream.py" "$work/upstream.port" \
    "$work/upstream-headers.jsonl" 2>"$work/upstream.err" &
  services+=("$!")
  for _ in $(seq 100); do
    if [ -s "$work/upstream.port" ]; then
      # shellcheck disable=SC2034 # read by the tests
      upstream_origin=http://127.0.0.1:$(cat "$work/upstream.port")
      return 0
    fi
    sleep 0.05
  done
  fail "the stand-in exchange did not start: $(cat "$work/upstream.err")"
}
