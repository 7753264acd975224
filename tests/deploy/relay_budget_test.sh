#!/usr/bin/env bash
# Only the relay's own clients spend its budget, and none of them all of it:
# 1. an address outside RELAY_ALLOW gets 403 before the queue: thirty such
#    requests leave the budget whole for an allowed client, and none
#    reaches the exchange;
# 2. one address books at most RELAY_CLIENT_MAX requests ahead: the rest get
#    429 at once, and another address still finds room in the queue;
# 3. the queue is bounded: beyond it, 429 at once. Requests abandoned in the
#    queue still hold their places (what a local client can still do; see
#    the relay's README).
# The budget is slow (5 a minute: 12 s apart) so that nothing drains while
# a step runs; queued requests are abandoned after 2 s.
# shellcheck source-path=SCRIPTDIR source=../support/lib.sh
source "$(dirname "$0")/../support/lib.sh"
# shellcheck source=relay_lib.sh
source "$(dirname "$0")/relay_lib.sh"

start_upstream
target="/api/v5/market/candles?instId=BTC-USDT-SWAP&bar=1H&limit=300"
# ask NAME SOURCE_ADDRESS...: one request from each address, all at once,
# each given up after 2 s; prints the statuses sorted, "000" for given up.
ask() {
  local name=$1 k=0 pids=()
  shift
  for from in "$@"; do
    k=$((k + 1))
    curl -s -o /dev/null -m 2 --interface "$from" -w '%{http_code}\n' \
      "http://127.0.0.1:$relay_port$target" >"$work/$name-$k" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
  cat "$work/$name"-* | sort | tr '\n' ' '
}
# Candle requests only: start.sh fetches the list itself.
upstream_requests() { grep -c /market/candles "$work/upstream-headers.jsonl" || true; }
loopbacks() { for k in $(seq "$2"); do echo "127.0.$1.$k"; done; }

# 1. Only 127.0.0.1 may use it.
archive=$work/archive-allow
start_relay "$archive" RELAY_UPSTREAM="$upstream_origin" RELAY_RATE=6/60 RELAY_ALLOW=127.0.0.1/32
mapfile -t others < <(loopbacks 9 30)
got=$(ask denied "${others[@]}")
[ "$got" = "$(printf '403 %.0s' $(seq 30))" ] || fail "addresses not allowed got: $got"
got=$(ask allowed 127.0.0.1 127.0.0.1 127.0.0.1 127.0.0.1)
[ "$got" = "000 000 200 429 " ] ||
  fail "after the refused ones, an allowed client got $got, expected the whole budget (one answered, two queued)"
[ "$(upstream_requests)" -eq 1 ] || fail "$(upstream_requests) requests reached the exchange, expected 1"
stop_relay "$archive"
step "30 requests from addresses not allowed: 403, the budget untouched"

# 2. At most one request booked ahead per address (the queue holds two).
archive=$work/archive-client
start_relay "$archive" RELAY_UPSTREAM="$upstream_origin" RELAY_RATE=6/60 RELAY_CLIENT_MAX=1
got=$(ask one 127.0.0.1 127.0.0.1 127.0.0.1 127.0.0.1 127.0.0.1)
[ "$got" = "000 200 429 429 429 " ] || fail "five at once from one address got $got"
got=$(ask other 127.0.0.2)
[ "$got" = "000 " ] || fail "another address found no room in the queue: $got"
stop_relay "$archive"
step "one address: one answered, one queued, the rest 429 at once; another address still queued"

# 3. A full queue answers 429 at once, to everyone, until it drains:
#    abandoned requests keep their places.
archive=$work/archive-queue
start_relay "$archive" RELAY_UPSTREAM="$upstream_origin" RELAY_RATE=6/60
mapfile -t many < <(loopbacks 1 10)
got=$(ask many "${many[@]}")
[ "$got" = "000 000 200 429 429 429 429 429 429 429 " ] || fail "ten addresses at once got $got"
got=$(ask after 127.0.0.1)
[ "$got" = "429 " ] || fail "after the abandoned requests, a client got $got"
while IFS= read -r line; do
  [[ $line =~ \"status\":429.*\"seconds\":0\.0[0-9]{2}, ]] || continue
  quick=$((${quick:-0} + 1))
done <"$archive/.relay/access.log"
stop_relay "$archive"
[ "${quick:-0}" -eq 8 ] || fail "$quick of the 8 refusals were answered within 0.1 s"
step "a full queue: 429 at once; abandoned requests keep their places"
