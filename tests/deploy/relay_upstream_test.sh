#!/usr/bin/env bash
# The relay in front of a stand-in exchange (relay_upstream.py) that records
# what reaches it and frames its replies every way HTTP/1.1 allows:
# 1. nothing of the client but its request line reaches the exchange: the
#    only headers are Host, User-Agent and Accept, set by the relay;
# 2. a whole reply is archived and listed with its own request, size and
#    SHA-256 whatever its framing (Content-Length, chunked, close); one that
#    ends before its length or last chunk, or has a broken chunk, is not
#    stored and its client gets an error; one without a length cut short
#    (not whole JSON) is left out and the earlier whole one stays;
# 3. stop.sh again changes nothing, a relay started again on the archive
#    adds to it, and the replay serves exactly the listed replies.
# shellcheck source-path=SCRIPTDIR source=../support/lib.sh
source "$(dirname "$0")/../support/lib.sh"
# shellcheck source=relay_lib.sh
source "$(dirname "$0")/relay_lib.sh"

start_upstream
archive=$work/archive
start_relay "$archive" RELAY_UPSTREAM="$upstream_origin"
req() { echo "/api/v5/market/candles?instId=FRAME-$1-USDT-SWAP&bar=${2:-1H}&limit=300"; }
# get NAME TARGET: asks the relay, keeps the body in $work/got-NAME and
# prints curl's exit status (0: a whole reply with status 200).
get() {
  local rc=0
  curl -sS -f -o "$work/got-$1" "http://127.0.0.1:$relay_port$2" 2>>"$work/curl.err" || rc=$?
  echo "$rc"
}

# 1. Whatever a client adds, the exchange sees the relay's three headers.
list="/api/v5/public/instruments?instType=SWAP"
hostile=(-H 'Cookie: session=1' -H 'Authorization: Bearer secret' -H 'OK-ACCESS-KEY: key'
  -H 'OK-ACCESS-SIGN: sign' -H 'OK-ACCESS-PASSPHRASE: p' -H 'x-simulated-trading: 1'
  -H 'Range: bytes=0-3' -H 'If-None-Match: "etag"' -H 'If-Modified-Since: Sat, 01 Jun 2024 00:00:00 GMT'
  -H 'X-Forwarded-For: 10.9.9.9' -H 'Forwarded: for=10.9.9.9' -H 'X-Real-IP: 10.9.9.9'
  -H 'Accept-Encoding: gzip' -H 'Accept: text/html' -H 'User-Agent: evil/1' -H 'Host: evil.example'
  -H 'Cache-Control: no-cache' -H 'Expect: 100-continue')
for target in "$(req LENGTH 3m)" "$list"; do
  curl -sS -f -o /dev/null "${hostile[@]}" "http://127.0.0.1:$relay_port$target" ||
    fail "$target with the client's headers failed"
done
want='[["Host","127.0.0.1"],["User-Agent","tolvarent/1.0"],["Accept","application/json"]]'
# The list is start.sh's own request, once; the candles the client's.
for target in "$(req LENGTH 3m)" "$list"; do
  got=$(jq -c --arg t "$target" 'select(.target == $t) | .headers' "$work/upstream-headers.jsonl")
  [ "$got" = "$want" ] || fail "$target reached the exchange with the headers $got"
done
step "18 client headers sent, none reached the exchange"

# 2. name | target | curl's status (0 whole, else an error) | archived (the
# request the manifest must name, or - for none)
cases=(
  "length|$(req LENGTH)|0|$(req LENGTH)"
  "chunked|$(req CHUNKED)|0|-"
  "chunked again|$(req CHUNKED)|0|$(req CHUNKED)"
  "close-delimited|$(req CLOSE)|0|$(req CLOSE)"
  "short of its length|$(req SHORT)|18|-"
  "broken chunk|$(req BROKEN)|52|-"
  "no last chunk|$(req CUT)|18|-"
  "whole first|$(req LATER)|0|$(req LATER)"
  "then cut without a length|$(req LATER)|0|-"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name target want _ <<<"$case"
  got=$(get "$name" "$target")
  [ "$got" = "$want" ] || fail "$name: the client got curl status $got, expected $want"
done
stop_relay "$archive" >"$work/stop.out" 2>"$work/stop.err"
grep -q 'FRAME-LATER-USDT-SWAP&bar=1H&limit=300 is not whole JSON' "$work/stop.err" ||
  fail "stop.sh did not name the reply cut short: $(cat "$work/stop.err")"
manifest=$archive/manifest.jsonl
for case in "${cases[@]}"; do
  IFS='|' read -r name target _ archived <<<"$case"
  [ "$archived" = - ] && continue
  file=${target#*instId=}
  file=candles/${file%%&*}/1H.json
  line=$(jq -c --arg f "$file" 'select(.file == $f)' "$manifest")
  [ "$(jq -r .request <<<"$line")" = "$archived" ] || fail "$name: manifest line $line"
  [ "$(jq -r .size <<<"$line")" = "$(stat -c %s "$archive/$file")" ] || fail "$name: size in $line"
  [ "$(jq -r .sha256 <<<"$line")" = "$(sha256sum <"$archive/$file" | cut -d' ' -f1)" ] ||
    fail "$name: sha256 in $line"
  cmp -s "$archive/$file" "$work/got-$name" || fail "$name: the archived bytes are not the client's"
done
for framing in SHORT BROKEN CUT; do
  [ ! -e "$archive/candles/FRAME-$framing" ] || fail "the $framing reply was archived"
done
[ "$(wc -l <"$manifest")" -eq 6 ] || fail "manifest: $(cat "$manifest")"
grep -q '^relay: archived 6 files ([0-9]* bytes) in .*; 1 replies refused$' "$work/stop.out" ||
  fail "stop.sh did not say what it archived: $(cat "$work/stop.out")"
[ -z "$(ls -A "$archive/.relay/stored")" ] || fail "stop.sh left replies behind"
step "each framing archived with its request, replies cut short or broken not archived"

# 3. Stopping again changes nothing; a second run adds to the archive.
cp "$manifest" "$work/manifest-1"
"$repo/deploy/relay/stop.sh" "$archive" || fail "stop.sh again failed"
cmp -s "$manifest" "$work/manifest-1" || fail "stop.sh again changed the manifest"
start_relay "$archive" RELAY_UPSTREAM="$upstream_origin"
[ "$(get close-2 "$(req CLOSE 2H)")" = 0 ] || fail "the second run's request failed"
stop_relay "$archive"
[ "$(jq -r 'select(.file == "candles/FRAME-CLOSE-USDT-SWAP/2H.json") | .request' "$manifest")" = "$(req CLOSE 2H)" ] ||
  fail "the second run's reply is not listed: $(cat "$manifest")"
# Its own instrument list replaces the first run's, for the same request.
diff <(grep -v -e FRAME-CLOSE-USDT-SWAP/2H -e instruments/ "$work/manifest-1") \
  <(grep -v -e FRAME-CLOSE-USDT-SWAP/2H -e instruments/ "$manifest") ||
  fail "the second run changed other lines"

start_exchange_sim "$EXCHANGE_SIM_BIN" "$work/replay.port" "$work/replay.err" --port 0 \
  --replay "$archive" || fail "the replay did not start: $(cat "$work/replay.err")"
services+=("$exchange_sim_pid")
while IFS=$'\t' read -r target file; do
  curl -sS -f -o "$work/replayed" "$exchange_sim_origin$target" || fail "replay of $target failed"
  cmp -s "$work/replayed" "$archive/$file" || fail "replay of $target differs from $file"
done < <(jq -r '[.request, .file] | @tsv' "$manifest")
[ "$(curl -s -o /dev/null -w '%{http_code}' "$exchange_sim_origin$(req SHORT)")" = 404 ] ||
  fail "the replay serves a reply that was not archived"
step "stop.sh again changes nothing, a second run adds, the replay serves the archive"

# 4. stop.sh killed before each of its file operations (the manifest's
#    rename, the removals, the moves), then run again, leaves what one
#    whole run leaves; after the kill the manifest is the old one or the
#    new one, never a mix. The relay is stopped first and its archive kept
#    as the starting point of every attempt.
archive=$work/archive-kill
start_relay "$archive" RELAY_UPSTREAM="$upstream_origin"
for target in "$(req LENGTH)" "$(req CHUNKED)" "$(req CHUNKED)" "$(req CLOSE)" "$(req CLOSE 2H)" "$list"; do
  [ "$(get kill "$target")" = 0 ] || fail "$target failed"
done
kill -QUIT "$relay_pid"
for _ in $(seq 100); do kill -0 "$relay_pid" 2>/dev/null && sleep 0.1; done
kill -0 "$relay_pid" 2>/dev/null && fail "the relay did not stop"
cp -a "$archive" "$work/start"
"$repo/deploy/relay/stop.sh" "$archive" || fail "stop.sh failed"
# fingerprint DIR: every file's name and content hash but nginx's own.
fingerprint() { (cd "$1" && find . -path ./.relay -prune -o -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum); }
fingerprint "$archive" >"$work/whole"
# The shims: mv and tolvarent-archive (each call a batch of checks, removals
# or moves) that kill their caller (stop.sh) at the Nth call.
mkdir "$work/shims"
for tool in mv "$TOLVARENT_ARCHIVE_BIN"; do
  cat >"$work/shims/${tool##*/}" <<SHIM
#!/usr/bin/env bash
n=\$((\$(cat "\$SHIM_COUNT") + 1))
echo "\$n" >"\$SHIM_COUNT"
[ "\$n" -eq "\$SHIM_KILL_AT" ] && kill -KILL "\$PPID" && exit 1
exec $(command -v "$tool") "\$@"
SHIM
  chmod +x "$work/shims/${tool##*/}"
done
steps=0
for at in $(seq 20); do
  try=$work/try-$at
  cp -a "$work/start" "$try"
  echo 0 >"$work/count"
  status=0
  # In a subshell of its own, so that the kill is not reported here.
  (SHIM_COUNT=$work/count SHIM_KILL_AT=$at PATH="$work/shims:$PATH" \
    TOLVARENT_ARCHIVE_BIN=$work/shims/tolvarent-archive \
    exec "$repo/deploy/relay/stop.sh" "$try" 2>/dev/null) 2>/dev/null || status=$?
  if [ "$status" -eq 0 ]; then
    fingerprint "$try" | cmp -s - "$work/whole" || fail "a run without a kill left another archive"
    break
  fi
  steps=$at
  [ ! -e "$try/manifest.jsonl" ] || cmp -s "$try/manifest.jsonl" "$archive/manifest.jsonl" ||
    fail "killed at step $at: the manifest is neither none nor whole"
  "$repo/deploy/relay/stop.sh" "$try" || fail "stop.sh after a kill at step $at failed"
  fingerprint "$try" | cmp -s - "$work/whole" ||
    fail "killed at step $at and run again: $(diff "$work/whole" <(fingerprint "$try"))"
done
((steps >= 5)) || fail "stop.sh was killed at only $steps steps"
step "stop.sh killed at each of its $steps file operations and run again: the archive of one whole run"
