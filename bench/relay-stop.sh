#!/usr/bin/env bash
# Measures deploy/relay/stop.sh handing back the archive of a sweep: an
# archive laid out as a stopped relay leaves it (its configuration, access
# log and one stored reply of 300 candles per instrument and bar size),
# then stop.sh run on it, timed. Prints the instruments, the replies and
# stop.sh's wall time.
#
# Usage: bench/relay-stop.sh   Environment: INSTRUMENTS (default 250).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
instruments=${INSTRUMENTS:-250}
bars=(1m 3m 5m 15m 30m 1H 2H)
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvarent-relay-stop.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
archive=$work/archive
mkdir -p "$archive/.relay/stored"
: >"$archive/.relay/nginx.conf"
reply=$root/bench/testdata/candles-300.json
log=$archive/.relay/access.log
n=0
list_id=$(printf '%032x' 999999)
{
  printf '{"code":"0","msg":"","data":['
  for ((i = 0; i < instruments; i++)); do
    ((i == 0)) || printf ','
    printf '{"instId":"I%d-USDT-SWAP","state":"live","settleCcy":"USDT","ctType":"linear"}' "$i"
  done
  printf ']}'
} >"$archive/.relay/stored/$list_id"
printf '{"time":"2026-01-01T00:00:00+00:00","id":"%s","request":"/api/v5/public/instruments?instType=SWAP","status":200,"file":"instruments/SWAP.json","bytes":1,"seconds":0.1,"msec":1.0}\n' \
  "$list_id" >"$log"
for ((i = 0; i < instruments; i++)); do
  for bar in "${bars[@]}"; do
    id=$(printf '%032x' "$n")
    n=$((n + 1))
    cp "$reply" "$archive/.relay/stored/$id"
    printf '{"time":"2026-01-01T00:00:00+00:00","id":"%s","request":"/api/v5/market/candles?instId=I%d-USDT-SWAP&bar=%s&limit=300","status":200,"file":"candles/I%d-USDT-SWAP/%s.json","bytes":1,"seconds":0.1,"msec":1.0}\n' \
      "$id" "$i" "$bar" "$i" "$bar"
  done
done >>"$log"
start=$(date +%s.%N)
# The funding-rate histories are fetched from an exchange; this measures the hand-back alone.
RELAY_FUNDING_RATE=0 "$root/deploy/relay/stop.sh" "$archive" >"$work/out" 2>"$work/err" || {
  cat "$work/err" >&2
  exit 1
}
end=$(date +%s.%N)
lines=$(wc -l <"$archive/manifest.jsonl")
printf 'instruments: %d, replies: %d, manifest lines: %d, stop.sh: %.2f s\n' \
  "$instruments" "$((n + 1))" "$lines" "$(awk "BEGIN { print $end - $start }")"
