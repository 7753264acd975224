#!/usr/bin/env bash
# The relay is never an open proxy: requests other than the program's two
# GETs, in the program's form, are refused before they reach the exchange
# or a file name, and nothing is written outside the archive. Each case is
# sent raw, as a hostile client would, and must be refused with the status
# given without one request reaching the simulator.
# shellcheck source-path=SCRIPTDIR source=../support/lib.sh
source "$(dirname "$0")/../support/lib.sh"
# shellcheck source=relay_lib.sh
source "$(dirname "$0")/relay_lib.sh"

start_sim --log --live 2
archive=$work/archive
start_relay "$archive"
find "$work" -path "$archive" -prune -o -print | LC_ALL=C sort >"$work/before"

c='/api/v5/market/candles'
ok="$c?instId=BTC-USDT-SWAP&bar=1H&limit=300"
end='Host: relay\r\n\r\n'
long=$(printf 'A%.0s' $(seq 200))
# name | expected status | raw request
cases=(
  "other path|404|GET /api/v5/account/balance HTTP/1.1\r\n$end"
  "root|404|GET / HTTP/1.1\r\n$end"
  "path with a dot segment|400|GET /api/v5/market/../market/candles?instId=BTC-USDT-SWAP&bar=1H&limit=300 HTTP/1.1\r\n$end"
  "encoded path|400|GET /api/v5/market/cand%6Ces?instId=BTC-USDT-SWAP&bar=1H&limit=300 HTTP/1.1\r\n$end"
  "POST|400|POST $ok HTTP/1.1\r\nContent-Length: 0\r\n$end"
  "PUT|400|PUT $ok HTTP/1.1\r\nContent-Length: 0\r\n$end"
  "DELETE|400|DELETE $ok HTTP/1.1\r\n$end"
  "HEAD|400|HEAD $ok HTTP/1.1\r\n$end"
  "OPTIONS|400|OPTIONS $ok HTTP/1.1\r\n$end"
  "CONNECT|400|CONNECT www.okx.com:443 HTTP/1.1\r\nHost: www.okx.com:443\r\n\r\n"
  "absolute URI|400|GET http://evil.example$ok HTTP/1.1\r\n$end"
  "absolute URI of the exchange|400|GET https://www.okx.com$ok HTTP/1.1\r\n$end"
  "body with a length|400|GET $ok HTTP/1.1\r\nContent-Length: 3\r\n${end}abc"
  "chunked body|400|GET $ok HTTP/1.1\r\nTransfer-Encoding: chunked\r\n${end}3\r\nabc\r\n0\r\n\r\n"
  "instId with ..|400|GET $c?instId=..&bar=1H&limit=300 HTTP/1.1\r\n$end"
  "instId climbing out|400|GET $c?instId=../../etc/passwd&bar=1H&limit=300 HTTP/1.1\r\n$end"
  "instId with %2F|400|GET $c?instId=BTC%2F..%2F..%2Fx&bar=1H&limit=300 HTTP/1.1\r\n$end"
  "instId with %2E%2E|400|GET $c?instId=%2E%2E&bar=1H&limit=300 HTTP/1.1\r\n$end"
  "instId with encoded CR LF|400|GET $c?instId=BTC%0D%0AX-Evil:%201&bar=1H&limit=300 HTTP/1.1\r\n$end"
  "request line with a bare CR|400|GET $c?instId=BTC\rX&bar=1H&limit=300 HTTP/1.1\r\n$end"
  "instId over-long|400|GET $c?instId=$long-USDT-SWAP&bar=1H&limit=300 HTTP/1.1\r\n$end"
  "instId lower case|400|GET $c?instId=btc-usdt-swap&bar=1H&limit=300 HTTP/1.1\r\n$end"
  "instId empty|400|GET $c?instId=&bar=1H&limit=300 HTTP/1.1\r\n$end"
  "bar with ..|400|GET $c?instId=BTC-USDT-SWAP&bar=..&limit=300 HTTP/1.1\r\n$end"
  "bar with %2F|400|GET $c?instId=BTC-USDT-SWAP&bar=1H%2F..%2Fx&limit=300 HTTP/1.1\r\n$end"
  "bar with encoded CR LF|400|GET $c?instId=BTC-USDT-SWAP&bar=1H%0D%0A&limit=300 HTTP/1.1\r\n$end"
  "bar unknown|400|GET $c?instId=BTC-USDT-SWAP&bar=1h&limit=300 HTTP/1.1\r\n$end"
  "bar over-long|400|GET $c?instId=BTC-USDT-SWAP&bar=1H$long&limit=300 HTTP/1.1\r\n$end"
  "limit over-long|400|GET $c?instId=BTC-USDT-SWAP&bar=1H&limit=3000000 HTTP/1.1\r\n$end"
  "limit 1 (would replace the sweep's reply)|400|GET $c?instId=BTC-USDT-SWAP&bar=1H&limit=1 HTTP/1.1\r\n$end"
  "limit 3|400|GET $c?instId=BTC-USDT-SWAP&bar=1H&limit=3 HTTP/1.1\r\n$end"
  "limit 299|400|GET $c?instId=BTC-USDT-SWAP&bar=1H&limit=299 HTTP/1.1\r\n$end"
  "limit 301|400|GET $c?instId=BTC-USDT-SWAP&bar=1H&limit=301 HTTP/1.1\r\n$end"
  "limit 0300|400|GET $c?instId=BTC-USDT-SWAP&bar=1H&limit=0300 HTTP/1.1\r\n$end"
  "instId not a USDT swap|400|GET $c?instId=BTC-USD-SWAP&bar=1H&limit=300 HTTP/1.1\r\n$end"
  "instId of no list|404|GET $c?instId=NEVERLISTED-USDT-SWAP&bar=1H&limit=300 HTTP/1.1\r\n$end"
  "instId given twice|400|GET $c?instId=BTC-USDT-SWAP&instId=..&bar=1H&limit=300 HTTP/1.1\r\n$end"
  "extra query key|400|GET $ok&after=1 HTTP/1.1\r\n$end"
  "query keys reordered|400|GET $c?bar=1H&instId=BTC-USDT-SWAP&limit=300 HTTP/1.1\r\n$end"
  "instrument list of another type|400|GET /api/v5/public/instruments?instType=../SPOT HTTP/1.1\r\n$end"
  "HTTP/2 preface|400|PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
)


# A control first: the program's own requests pass.
[ "$(raw_status "GET $ok HTTP/1.1\r\n$end")" = 200 ] || fail "the program's candle request was refused"
[ "$(raw_status "GET /api/v5/public/instruments?instType=SWAP HTTP/1.1\r\n$end")" = 200 ] ||
  fail "the program's instrument list request was refused"
await_sim_requests 2 || fail "the program's requests did not reach the simulator"

for case in "${cases[@]}"; do
  IFS='|' read -r name want request <<<"$case"
  got=$(raw_status "$request")
  [ "$got" = "$want" ] || fail "$name: status $got, expected $want"
done
# A last good request: once it is logged, everything before it would be too.
[ "$(raw_status "GET $ok HTTP/1.1\r\n$end")" = 200 ] || fail "the relay stopped serving"
await_sim_requests 3 || fail "the last good request did not reach the simulator"
(($(sim_requests) == 3)) || fail "refused requests reached the simulator: $(grep ' -> ' "$work/sim.err")"
step "${#cases[@]} requests refused, none reached the simulator"

# 200 made-up instruments of the program's shape: none listed, so none
# reaches the exchange or the archive.
for i in $(seq 200); do
  got=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$relay_port$c?instId=MADE$i-USDT-SWAP&bar=1H&limit=300")
  [ "$got" = 404 ] || fail "made-up instrument MADE$i: status $got, expected 404"
done
list_url="http://127.0.0.1:$relay_port/api/v5/public/instruments?instType=SWAP"
curl -s -f -o "$work/list" "$list_url" || fail "the list failed"
# 2,000 list requests at once from one address: answered from the copy, in
# full, up to the address's queue and pace, and refused (429) beyond; none
# reaches the exchange, and none is logged or stored, so they leave the
# archive as it was.
log_size=$(stat -c %s "$archive/.relay/access.log")
for _ in $(seq 2000); do printf 'url = "%s"\noutput = "/dev/null"\n' "$list_url"; done >"$work/lists.curl"
curl -s --parallel --parallel-max 200 --max-time 30 -K "$work/lists.curl" \
  -w '%{http_code} %{size_download}\n' >"$work/lists.out" || true
size=$(stat -c %s "$work/list")
served=$(grep -cxF "200 $size" "$work/lists.out" || true)
capped=$(grep -c '^429 ' "$work/lists.out" || true)
((served + capped == 2000)) ||
  fail "of 2,000 list requests $served were answered whole and $capped refused: $(sort "$work/lists.out" | uniq -c | head -n 5)"
((served >= 65 && served <= 400)) || fail "$served of 2,000 list requests at once were answered, not the queue's 65 and the pace's few"
(($(stat -c %s "$archive/.relay/access.log") == log_size)) || fail "the list requests grew the access log"
[ "$(raw_status "GET $ok HTTP/1.1\r\n$end")" = 200 ] || fail "the relay stopped serving"
await_sim_requests 4 || fail "the last good request did not reach the simulator"
(($(sim_requests) == 4)) || fail "made-up instruments or list requests reached the simulator: $(grep ' -> ' "$work/sim.err")"
step "200 made-up instruments refused (404); of 2,000 lists at once $served served from the copy, $capped refused (429): none reached the simulator or the log"

stop_relay "$archive" >/dev/null
find "$work" -path "$archive" -prune -o -print | LC_ALL=C sort >"$work/after"
mine=(-e '/before$' -e '/after$' -e '/list$' -e '/lists.curl$' -e '/lists.out$')
diff <(grep -v "${mine[@]}" "$work/before") <(grep -v "${mine[@]}" "$work/after") ||
  fail "files appeared outside the archive"
stored=$(cd "$archive" && find . -path ./.relay -prune -o -type f -print | LC_ALL=C sort | tr '\n' ' ')
[ "$stored" = "./candles/BTC-USDT-SWAP/1H.json ./instruments/SWAP.json ./manifest.jsonl " ] ||
  fail "the archive holds: $stored"
jq -e -s 'map(.request) == ["/api/v5/market/candles?instId=BTC-USDT-SWAP&bar=1H&limit=300",
                             "/api/v5/public/instruments?instType=SWAP"]' "$archive/manifest.jsonl" >/dev/null ||
  fail "the manifest: $(cat "$archive/manifest.jsonl")"
