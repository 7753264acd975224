#!/usr/bin/env bash
# Measures sharded sweeps against the exchange simulator standing in for a
# far, rate-limited exchange: for each latency and shard count, the wall time
# of a sweep run by the GNU parallel recipe (all shards at once, from one
# address), the candle requests refused with HTTP 429, and the result rows
# that carry the exchange's "50011" error (downloads that failed for good).
# Prints a Markdown table, one row per run, with the load average beside it.
# With RELAY=1 the shards go through the relay (deploy/relay, nginx) on a
# free loopback port, with the exchange's budget as its RELAY_RATE; the
# "downloads s" column then gives the time from the first candle request's
# arrival at the relay to the last one's reply (its access log), without the
# recipe's start-up and closing report.
#
# Usage: bench/scale-out.sh [BUILD_DIR]    (default build/; needs its
#        exchange-sim and tolvarent-e2e, the program's test build, which
#        takes the simulator's origin from TOLVARENT_E2E_ORIGIN)
# Environment: LATENCIES (ms, default "20 60 150"), SHARDS (default
#   "1 2 3 4 6"), LIVE (live instruments listed; the duplicate makes LIVE+1
#   swept, default 59), RATE (default 40/2), RELAY (1: through the relay).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=../scripts/exchange-sim.sh
. "$root/scripts/exchange-sim.sh"
build=$(realpath "${1:-$root/build}")
sim=$build/bin/exchange-sim
bin=$build/bin/tolvarent-e2e
[ -x "$sim" ] && [ -x "$bin" ] || {
  echo "build exchange-sim and tolvarent-e2e in $build first" >&2
  exit 2
}
live=${LIVE:-59}
rate=${RATE:-40/2}
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvarent-scale-out.XXXXXX")
sweep_pid=""
relay_archive=""
# The relay of one run, stopped by the pid in its archive.
stop_relay() {
  [ -n "$relay_archive" ] || return 0
  RELAY_FUNDING_RATE=0 "$root/deploy/relay/stop.sh" "$relay_archive" >/dev/null || true
  relay_archive=""
}
# The sweep runs in a process group of its own, so that an interrupted
# measurement stops parallel and its shards too.
stop_sweep() {
  [ -n "$sweep_pid" ] || return 0
  kill -TERM -- "-$sweep_pid" 2>/dev/null || true
  wait "$sweep_pid" 2>/dev/null || true
  sweep_pid=""
}
trap 'stop_sweep; stop_relay; stop_exchange_sim; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

echo "| latency ms | shards | wall s | downloads s | 429 replies | 50011 rows | rows | load (1 min) |"
echo "|---:|---:|---:|---:|---:|---:|---:|---:|"
for latency in ${LATENCIES:-20 60 150}; do
  for shards in ${SHARDS:-1 2 3 4 6}; do
    run="$work/l$latency-s$shards"
    mkdir -p "$run"
    start_exchange_sim "$sim" "$run/port" "$run/sim.log" --port 0 --live "$live" \
      --rate-limit "$rate" --latency "$latency" --log || {
      echo "exchange-sim did not start: $(cat "$run/sim.log")" >&2
      exit 1
    }
    origin=$exchange_sim_origin
    if [ "${RELAY:-0}" = 1 ]; then
      port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
      relay_archive=$run/archive
      RELAY_LISTEN=127.0.0.1:$port RELAY_UPSTREAM=$exchange_sim_origin RELAY_RATE=$rate \
        "$root/deploy/relay/start.sh" "$relay_archive" >/dev/null
      origin=http://127.0.0.1:$port
    fi
    start=$(date +%s.%N)
    TOLVARENT_E2E_ORIGIN=$origin TOLVARENT_BIN=$bin TOLVARENT_OUT_DIR=$run TOLVARENT_RUN_ID=sweep \
      setsid "$root/deploy/parallel/sweep.sh" "$shards" --jobs "$shards" >"$run/sweep.out" 2>&1 &
    sweep_pid=$!
    wait "$sweep_pid" || { echo "the sweep failed:" >&2; cat "$run/sweep.out" >&2; exit 1; }
    sweep_pid=""
    end=$(date +%s.%N)
    load=$(cut -d' ' -f1 /proc/loadavg)
    downloads=-
    if [ -n "$relay_archive" ]; then
      downloads=$(printf '%.1f' "$(jq -rs 'map(select(.request | startswith("/api/v5/market/candles")))
        | (map(.msec) | max) - (map(.msec - .seconds) | min)' "$relay_archive/.relay/access.log")")
    fi
    stop_relay
    stop_exchange_sim
    refused=$(grep -c ' -> 429 ' "$run/sim.log" || true)
    errors=$(cat "$run"/sweep/sweep-*.jsonl | grep -c '"error":"okx code=50011 ' || true)
    rows=$(cat "$run"/sweep/sweep-*.jsonl | wc -l)
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
    echo "| $latency | $shards | $wall | $downloads | $refused | $errors | $rows | $load |"
  done
done
