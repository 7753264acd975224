#!/usr/bin/env bash
# Six shards through one relay against a rate-limited exchange, then the
# archive they left served again:
# 1. The relay holds the shards to the exchange's budget: all rows, the
#    unsharded run's lines, no request refused. Unrelayed, six shards send
#    several times the simulator's budget (see rate_limit_test.sh).
# 2. The archive holds every reply once, and the manifest names each file's
#    request with the file's true size and SHA-256.
# 3. The same shards against `exchange-sim --replay` of that archive write
#    the same result and trade files, byte for byte but for the run's stamp
#    and host; a request the archive lacks gets 404.
# shellcheck source-path=SCRIPTDIR source=../support/lib.sh
source "$(dirname "$0")/../support/lib.sh"
# shellcheck source=relay_lib.sh
source "$(dirname "$0")/relay_lib.sh"
export RELAY_FUNDING_RATE=20/1

shards=6
live=5 # six instruments swept: the duplicate counts twice
rows=$(((live + 1) * settings_per_instrument))

# Runs the shards side by side against ORIGIN into $work/NAME/.
run_shards() { # NAME ORIGIN
  local name=$1 pids=() k
  mkdir -p "$work/$1"
  for ((k = 0; k < shards; k++)); do
    (cd "$work/$name" && TOLVARENT_E2E_ORIGIN=$2 exec "$TOLVARENT_E2E_BIN" -shards "$shards" -shard "$k" \
      -out "sweep-$k.jsonl" -trades-out "trades-$k.jsonl" >"summary-$k.json") &
    pids+=($!)
  done
  for k in "${pids[@]}"; do wait "$k" || fail "$name: a shard ended with status $?"; done
}

# 1. A budget of 20 requests a second on both sides.
start_sim --log --live "$live" --rate-limit 20/1
archive=$work/archive
start_relay "$archive" RELAY_RATE=20/1
run_shards relayed "http://127.0.0.1:$relay_port"
stop_relay "$archive"
refused=$(grep -c ' -> 429 ' "$work/sim.err" || true)
((refused == 0)) || fail "$refused requests refused by the exchange behind the relay: $(grep -n " -> 429 " "$work/sim.err"; wc -l <"$work/sim.err")"
run_whole # after the count: its requests are not the relay's
expect_union_is_whole "$work/relayed" "$rows"
grep -q '"error"' "$work"/relayed/sweep-*.jsonl && fail "error rows: $(grep -h '"error"' "$work"/relayed/sweep-*.jsonl | head -3)"
step "relayed: $shards shards, $rows rows, no refusal"

# 2. One instrument list and a file per instrument and bar (the duplicate
#    listing shares its files), each described by the manifest.
manifest=$archive/manifest.jsonl
[ "$(wc -l <"$manifest")" -eq $((1 + live * 8)) ] || fail "manifest: $(wc -l <"$manifest") lines, expected $((1 + live * 8)) (candles and funding)"
jq -r '"\(.sha256)  \(.file)"' "$manifest" | (cd "$archive" && sha256sum --quiet -c) ||
  fail "manifest hashes do not match the files"
jq -e -s 'all(.[]; .status == 200 and (.request | startswith("/api/v5/")) and (.time | length) > 0)' \
  "$manifest" >/dev/null || fail "manifest fields: $(head -2 "$manifest")"
while read -r file size; do
  [ "$(stat -c %s "$archive/$file")" -eq "$size" ] || fail "$file: size in manifest $size"
done < <(jq -r '"\(.file) \(.size)"' "$manifest")
[ "$(jq -r 'select(.file == "instruments/SWAP.json") | .request' "$manifest")" = \
  "/api/v5/public/instruments?instType=SWAP" ] || fail "no instrument list in the manifest"
step "archive: $(wc -l <"$manifest") replies, manifest checked"

# 3. The archive served again, to the same shards.
stop_pid "$sim_pid"
start_sim --log --replay "$archive"
run_shards replayed "$TOLVARENT_E2E_ORIGIN"
for ((k = 0; k < shards; k++)); do
  for f in sweep trades; do
    cmp -s <(masked_sorted "$work/relayed/$f-$k.jsonl") <(masked_sorted "$work/replayed/$f-$k.jsonl") ||
      fail "replayed $f-$k.jsonl differs: $(diff <(masked_sorted "$work/relayed/$f-$k.jsonl") <(masked_sorted "$work/replayed/$f-$k.jsonl") | head -c 600)"
    # Not only the same lines: the same file, line for line.
    cmp -s <(sed -E 's/^\{"run_at":"[^"]*","host":"[^"]*",//' "$work/relayed/$f-$k.jsonl") \
      <(sed -E 's/^\{"run_at":"[^"]*","host":"[^"]*",//' "$work/replayed/$f-$k.jsonl") ||
      fail "replayed $f-$k.jsonl holds the same lines in another order"
  done
done
status=$(curl -s -o /dev/null -w '%{http_code}' "$TOLVARENT_E2E_ORIGIN/api/v5/market/candles?instId=BTC-USDT-SWAP&bar=1H&limit=100")
[ "$status" = 404 ] || fail "a request not in the archive got $status"
step "replayed: the same result and trade files"
