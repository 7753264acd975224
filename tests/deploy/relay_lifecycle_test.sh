#!/usr/bin/env bash
# Starting and stopping the relay tells the truth, whatever is left around:
# 1. start.sh says where it listens; under umask 000 nothing it writes is
#    writable by others;
# 2. a second start.sh, after or at the same time as the first, says a
#    relay runs (or is starting) and starts none; one relay runs;
# 3. an empty relay.pid, or one naming a live process that is not this
#    archive's relay, is not believed by start.sh or stop.sh;
# 4. stop.sh says what it archived; on a folder no relay ran in it refuses
#    and writes nothing;
# 5. an archived file is replaced only by a reply to the request it holds.
# shellcheck source-path=SCRIPTDIR source=../support/lib.sh
source "$(dirname "$0")/../support/lib.sh"
# shellcheck source=relay_lib.sh
source "$(dirname "$0")/relay_lib.sh"

start_upstream
candle="/api/v5/market/candles?instId=FRAME-LENGTH-USDT-SWAP&bar=1H&limit=300"

# 1. Where it listens, and its own umask.
archive=$work/archive
port=$(free_port)
(umask 000 && RELAY_LISTEN="127.0.0.1:$port" RELAY_UPSTREAM="$upstream_origin" \
  exec "$repo/deploy/relay/start.sh" "$archive" >"$work/start.out" 2>&1) || fail "start: $(cat "$work/start.out")"
relay_pid=$(cat "$archive/relay.pid")
relay_port=$port
services+=("$relay_pid")
grep -qF "relay: listening on http://127.0.0.1:$port for $archive (pid $relay_pid, 8 instruments listed)" \
  "$work/start.out" || fail "start.sh does not say where it listens: $(cat "$work/start.out")"
curl -sS -f -o /dev/null "http://127.0.0.1:$relay_port$candle" || fail "the candle request failed"
(umask 000 && exec "$repo/deploy/relay/stop.sh" "$archive" >"$work/stop.out" 2>&1) || fail "stop: $(cat "$work/stop.out")"
writable=$(find "$archive" -perm /022 -printf '%p %m\n')
[ -z "$writable" ] || fail "writable by others under umask 000: $writable"
grep -qE "^relay: archived 2 files \([0-9]+ bytes\) in $archive/manifest.jsonl; 0 replies refused$" \
  "$work/stop.out" || fail "stop.sh does not say what it archived: $(cat "$work/stop.out")"
step "start.sh says where it listens, stop.sh what it archived; nothing writable by others"

# 2. Twice: after the first, and two at once.
start_relay "$archive" RELAY_UPSTREAM="$upstream_origin"
status=0
RELAY_LISTEN="127.0.0.1:$(free_port)" RELAY_UPSTREAM="$upstream_origin" \
  "$repo/deploy/relay/start.sh" "$archive" 2>"$work/err" || status=$?
[ "$status" -eq 2 ] && grep -qF "a relay already runs for $archive (pid $relay_pid)" "$work/err" ||
  fail "a second start.sh ended with $status: $(cat "$work/err")"
[ "$(cat "$archive/relay.pid")" = "$relay_pid" ] || fail "the second start.sh changed relay.pid"
stop_relay "$archive" >/dev/null
archive=$work/twice
mkdir "$archive"
for k in 1 2; do
  RELAY_LISTEN="127.0.0.1:$(free_port)" RELAY_UPSTREAM="$upstream_origin" \
    "$repo/deploy/relay/start.sh" "$archive" >"$work/start-$k.out" 2>"$work/start-$k.err" &
  starts[k]=$!
done
ok=0
for k in 1 2; do
  if wait "${starts[k]}"; then
    ok=$((ok + 1))
  elif ! grep -qE "another start.sh is starting a relay|a relay already runs" "$work/start-$k.err"; then
    fail "start $k failed for another reason: $(cat "$work/start-$k.err")"
  fi
done
relay_pid=$(cat "$archive/relay.pid")
services+=("$relay_pid")
[ "$ok" -eq 1 ] || fail "$ok of two start.sh at once said they started"
[ "$(pgrep -c -f -- "$archive/.relay/nginx.conf")" -ge 1 ] || fail "no relay runs"
stop_relay "$archive" >/dev/null
pgrep -f -- "$archive/.relay/nginx.conf" >/dev/null && fail "a relay still runs after stop.sh"
step "start.sh twice, after and at once: one relay, the other told so"

# 3. An empty or stale relay.pid.
for stale in empty alive; do
  archive=$work/stale-$stale
  mkdir -p "$archive"
  sleep 60 &
  sleeper=$!
  services+=("$sleeper")
  if [ "$stale" = empty ]; then : >"$archive/relay.pid"; else echo "$sleeper" >"$archive/relay.pid"; fi
  start_relay "$archive" RELAY_UPSTREAM="$upstream_origin"
  [ "$relay_pid" != "$sleeper" ] || fail "$stale relay.pid: start.sh believed it"
  stop_relay "$archive" >/dev/null
  kill -0 "$sleeper" 2>/dev/null || fail "$stale relay.pid: stop.sh signalled another process"
  echo "$sleeper" >"$archive/relay.pid"
  "$repo/deploy/relay/stop.sh" "$archive" >/dev/null 2>"$work/err" || fail "stop.sh on a stale pid: $(cat "$work/err")"
  grep -qF "pid $sleeper is not this archive's relay" "$work/err" || fail "stop.sh: $(cat "$work/err")"
  : >"$archive/relay.pid"
  "$repo/deploy/relay/stop.sh" "$archive" >/dev/null 2>"$work/err" || fail "stop.sh on an empty pid: $(cat "$work/err")"
  grep -qF "holds no pid" "$work/err" || fail "stop.sh: $(cat "$work/err")"
  stop_pid "$sleeper"
done
step "an empty or stale relay.pid believed by neither start.sh nor stop.sh"

# 4. A folder no relay ran in.
mkdir "$work/plain"
status=0
"$repo/deploy/relay/stop.sh" "$work/plain" 2>"$work/err" || status=$?
[ "$status" -eq 2 ] && grep -qF "is not a relay's archive" "$work/err" ||
  fail "stop.sh on a plain folder ended with $status: $(cat "$work/err")"
[ -z "$(ls -A "$work/plain")" ] || fail "stop.sh wrote in a plain folder: $(ls -A "$work/plain")"
step "stop.sh refuses a folder no relay ran in, writing nothing"

# 5. A file archived for another request (a relay of another version) is
#    not replaced by a reply to this one.
archive=$work/other-request
start_relay "$archive" RELAY_UPSTREAM="$upstream_origin"
stop_relay "$archive" >/dev/null
mkdir -p "$archive/candles/FRAME-LENGTH-USDT-SWAP"
echo '{"code":"0","msg":"","data":[]}' >"$archive/candles/FRAME-LENGTH-USDT-SWAP/1H.json"
printf '%s\t%s\t%s\t%s\n' candles/FRAME-LENGTH-USDT-SWAP/1H.json \
  "/api/v5/market/candles?instId=FRAME-LENGTH-USDT-SWAP&bar=1H&limit=100" 2024-06-01T10:00:00+00:00 \
  candles/FRAME-LENGTH-USDT-SWAP/1H.json | "$TOLVARENT_ARCHIVE_BIN" manifest "$archive" >>"$archive/manifest.jsonl" ||
  fail "cannot write the other request's line"
cp "$archive/manifest.jsonl" "$work/manifest-before"
start_relay "$archive" RELAY_UPSTREAM="$upstream_origin"
curl -sS -f -o /dev/null "http://127.0.0.1:$relay_port$candle" || fail "the candle request failed"
stop_relay "$archive" >"$work/stop.out" 2>"$work/err"
grep -qF "would replace candles/FRAME-LENGTH-USDT-SWAP/1H.json, archived for /api/v5/market/candles?instId=FRAME-LENGTH-USDT-SWAP&bar=1H&limit=100" \
  "$work/err" || fail "stop.sh does not name the reply it refused: $(cat "$work/err")"
grep -qF "1 replies refused" "$work/stop.out" || fail "stop.sh: $(cat "$work/stop.out")"
[ "$(cat "$archive/candles/FRAME-LENGTH-USDT-SWAP/1H.json")" = '{"code":"0","msg":"","data":[]}' ] ||
  fail "the file archived for the other request was replaced"
diff <(grep -v instruments/ "$work/manifest-before") <(grep -v instruments/ "$archive/manifest.jsonl") ||
  fail "the manifest line of the other request changed"
step "an archived file is replaced only by a reply to its own request"
