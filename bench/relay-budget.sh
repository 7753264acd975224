#!/usr/bin/env bash
# Measures what abandoned requests cost the relay's real clients: shards of
# the program's test build sweep through the relay (deploy/relay, nginx, on
# a free loopback port) against the exchange simulator with the same
# budget, right after a flood of candle requests that are sent at once and
# dropped 0.2 s later. Prints a Markdown table: the flood's source, how the
# relay answered it, the shards' wall time, the simulator's 429s and the
# result rows with an error.
#
# Floods: none; FLOOD requests from 127.0.0.1 (the shards' own address:
# RELAY_CLIENT_MAX caps them); FLOOD requests from as many loopback
# addresses (a local client that binds others: only the queue's bound
# holds); FLOOD requests from an address outside RELAY_ALLOW.
#
# Usage: bench/relay-budget.sh [BUILD_DIR]   (default build/; needs its
#        exchange-sim and tolvarent-e2e)
# Environment: SHARDS (default 3), LIVE (default 5), RATE (default 20/1),
#   FLOOD (default 400).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=../scripts/exchange-sim.sh
. "$root/scripts/exchange-sim.sh"
build=$(realpath "${1:-$root/build}")
bin=$build/bin/tolvarent-e2e
[ -x "$build/bin/exchange-sim" ] && [ -x "$bin" ] || {
  echo "build exchange-sim and tolvarent-e2e in $build first" >&2
  exit 2
}
shards=${SHARDS:-3}
live=${LIVE:-5}
rate=${RATE:-20/1}
flood=${FLOOD:-400}
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvarent-relay-budget.XXXXXX")
archive=""
stop_relay() {
  [ -n "$archive" ] || return 0
  RELAY_FUNDING_RATE=0 "$root/deploy/relay/stop.sh" "$archive" >/dev/null 2>&1 || true
  archive=""
}
trap 'stop_relay; stop_exchange_sim; rm -rf "$work"' EXIT

# flood PORT N FROM: N candle requests to the relay on PORT, each from the
# address FROM (a literal address, or "many": 127.1.X.Y, one each), all
# sent before any is dropped; prints how the relay answered within 0.2 s.
flood() {
  python3 - "$@" <<'PY'
import collections, socket, sys, time
port, n, source = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
conns = []
for i in range(n):
    s = socket.socket()
    s.bind((f"127.1.{i // 250}.{i % 250 + 1}" if source == "many" else source, 0))
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /api/v5/market/candles?instId=BTC-USDT-SWAP&bar=1H&limit=300 HTTP/1.1\r\n"
              b"Host: relay\r\n\r\n")
    s.setblocking(False)
    conns.append(s)
time.sleep(0.2)
seen = collections.Counter()
for s in conns:
    try:
        seen[s.recv(12)[9:12].decode() or "none"] += 1
    except BlockingIOError:
        seen["queued"] += 1
    s.close()
print(" ".join(f"{k}: {v}" for k, v in sorted(seen.items())))
PY
}

echo "| flood from | relay's answers within 0.2 s | shards s | simulator 429s | error rows |"
echo "|---|---|---|---|---|"
for source in none 127.0.0.1 many 127.0.0.2; do
  start_exchange_sim "$build/bin/exchange-sim" "$work/sim.port" "$work/sim.err" --port 0 --log \
    --live "$live" --rate-limit "$rate" || { echo "exchange-sim did not start" >&2; exit 1; }
  archive=$work/archive-$source
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  allow=127.0.0.0/8
  [ "$source" = 127.0.0.2 ] && allow=127.0.0.1/32
  RELAY_LISTEN=127.0.0.1:$port RELAY_UPSTREAM=$exchange_sim_origin RELAY_RATE=$rate \
    RELAY_ALLOW=$allow "$root/deploy/relay/start.sh" "$archive" >/dev/null
  answers=-
  [ "$source" = none ] || answers=$(flood "$port" "$flood" "$source")
  rm -rf "$work/out"
  mkdir "$work/out"
  started=$(date +%s%N)
  pids=()
  for ((k = 0; k < shards; k++)); do
    (cd "$work/out" && TOLVARENT_E2E_ORIGIN=http://127.0.0.1:$port exec "$bin" -shards "$shards" \
      -shard "$k" -out "sweep-$k.jsonl" -trades-out "trades-$k.jsonl" >/dev/null 2>&1) &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || true; done
  tenths=$((($(date +%s%N) - started) / 100000000))
  refused=$(grep -c ' -> 429 ' "$work/sim.err" || true)
  errors=$(cat "$work"/out/sweep-*.jsonl | grep -c '"error"' || true)
  stop_relay
  stop_exchange_sim
  printf '| %s | %s | %d.%d | %s | %s |\n' "$source" "$answers" $((tenths / 10)) $((tenths % 10)) \
    "$refused" "$errors"
done
