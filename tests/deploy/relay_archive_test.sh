#!/usr/bin/env bash
# The relay follows no link inside ARCHIVE_DIR: start.sh refuses an archive
# whose tree holds a symbolic link, a hard link or a special file (each a
# table case, in the places nginx opens: its logs, configuration, pid file,
# temporary and store directories, the archive's directories and files),
# before anything is written or started; stop.sh refuses to move replies
# into such a tree. The archive's own name may be a link: nginx is given
# its physical path.
# shellcheck source-path=SCRIPTDIR source=../support/lib.sh
source "$(dirname "$0")/../support/lib.sh"
# shellcheck source=relay_lib.sh
source "$(dirname "$0")/relay_lib.sh"

start_upstream
elsewhere=$work/elsewhere
mkdir -p "$elsewhere/dir"
echo secret >"$elsewhere/file"
# name | what to make | path in the archive
cases=(
  "candles directory is a link|symlink-dir|candles"
  "a stored reply is a link|symlink-file|candles/BTC-USDT-SWAP/1H.json"
  "instrument list is a link|symlink-file|instruments/SWAP.json"
  "access log is a link|symlink-file|.relay/access.log"
  "error log is a link|symlink-file|.relay/error.log"
  "configuration is a link|symlink-file|.relay/nginx.conf"
  "allowed addresses file is a link|symlink-file|.relay/allow.conf"
  "pid file is a link|symlink-file|relay.pid"
  "manifest is a link|symlink-file|manifest.jsonl"
  "store directory is a link|symlink-dir|.relay/stored"
  "temporary directory is a link|symlink-dir|.relay/tmp"
  "runtime directory is a link|symlink-dir|.relay"
  "dangling link|dangling|.relay/stored/0123"
  "access log is a pipe|fifo|.relay/access.log"
  "a stored reply is a pipe|fifo|candles/BTC-USDT-SWAP/1H.json"
  "a stored reply is a hard link|hardlink|candles/BTC-USDT-SWAP/1H.json"
  "access log is a hard link|hardlink|.relay/access.log"
)
snapshot() { (cd "$elsewhere" && find . -printf '%p %y %s\n' | LC_ALL=C sort && cat file); }
snapshot >"$work/elsewhere-before"
for case in "${cases[@]}"; do
  IFS='|' read -r name kind at <<<"$case"
  archive=$work/archive-${#name}-$RANDOM
  mkdir -p "$archive/$(dirname "$at")"
  case $kind in
  symlink-dir) ln -s "$elsewhere/dir" "$archive/$at" ;;
  symlink-file) ln -s "$elsewhere/file" "$archive/$at" ;;
  dangling) ln -s "$elsewhere/none" "$archive/$at" ;;
  fifo) mkfifo "$archive/$at" ;;
  hardlink) ln "$elsewhere/file" "$archive/$at" ;;
  esac
  tree() { find "$archive" -printf '%p %y %s %n\n' | LC_ALL=C sort; }
  tree >"$work/tree-before"
  status=0
  env RELAY_LISTEN="127.0.0.1:$(free_port)" RELAY_UPSTREAM="$upstream_origin" \
    timeout 20 "$repo/deploy/relay/start.sh" "$archive" 2>"$work/err" || status=$?
  [ "$status" -eq 2 ] || fail "$name: start.sh ended with $status, expected 2 (refused)"
  if ! grep -qF "holds links or special files" "$work/err" || ! grep -qF "$archive/$at" "$work/err"; then
    fail "$name: the refusal does not name $at: $(cat "$work/err")"
  fi
  tree | cmp -s - "$work/tree-before" || fail "$name: start.sh wrote in the archive before refusing"
done
snapshot | cmp -s - "$work/elsewhere-before" || fail "files outside the archive changed"
step "${#cases[@]} archives with links or special files refused, nothing written through them"

# A link planted while the relay runs stops stop.sh before it moves anything.
archive=$work/archive
start_relay "$archive" RELAY_UPSTREAM="$upstream_origin"
curl -sS -f -o /dev/null "http://127.0.0.1:$relay_port/api/v5/market/candles?instId=FRAME-LENGTH-USDT-SWAP&bar=1H&limit=300" ||
  fail "the control request failed"
ln -s "$elsewhere/dir" "$archive/candles"
status=0
"$repo/deploy/relay/stop.sh" "$archive" 2>"$work/err" || status=$?
if [ "$status" -ne 2 ] || ! grep -qF "$archive/candles" "$work/err"; then
  fail "stop.sh with a planted link ended with $status: $(cat "$work/err")"
fi
kill -0 "$relay_pid" 2>/dev/null && fail "stop.sh did not stop the relay before refusing"
[ -z "$(ls -A "$elsewhere/dir")" ] || fail "a reply was moved through the link"
[ "$(find "$archive/.relay/stored" -type f | wc -l)" -eq 2 ] || fail "the stored replies are gone"
rm "$archive/candles"
"$repo/deploy/relay/stop.sh" "$archive" || fail "stop.sh after the link was removed failed"
[ -f "$archive/candles/FRAME-LENGTH-USDT-SWAP/1H.json" ] || fail "the stored reply was not moved into place"
step "stop.sh refuses a planted link, moves nothing, and completes once it is gone"

# The archive's own name a link: allowed, nginx gets the physical path.
mkdir "$work/real"
ln -s "$work/real" "$work/named"
start_relay "$work/named" RELAY_UPSTREAM="$upstream_origin"
grep -qF "pid $(cd "$work/real" && pwd -P)/relay.pid;" "$work/real/.relay/nginx.conf" ||
  fail "nginx was given the link: $(grep '^pid' "$work/real/.relay/nginx.conf")"
stop_relay "$work/named"
step "an archive named by a link runs at its physical path"

# A device or a pipe as the manifest is written to, never renamed over or
# refused; a link there still is refused (the table above).
for kind in device pipe; do
  archive=$work/manifest-$kind
  mkdir -p "$archive"
  if [ "$kind" = device ]; then
    if [ "$(id -u)" -ne 0 ]; then
      step "(making a device node needs root: the device case skipped)"
      continue
    fi
    mknod "$archive/manifest.jsonl" c 1 3 || fail "mknod failed" # the null device's numbers
  else
    mkfifo "$archive/manifest.jsonl"
  fi
  start_relay "$archive" RELAY_UPSTREAM="$upstream_origin"
  curl -sS -f -o /dev/null "http://127.0.0.1:$relay_port/api/v5/market/candles?instId=FRAME-LENGTH-USDT-SWAP&bar=1H&limit=300" ||
    fail "$kind: the candle request failed"
  reader=
  if [ "$kind" = pipe ]; then
    timeout 60 cat "$archive/manifest.jsonl" >"$work/from-pipe" &
    reader=$!
  fi
  stop_relay "$archive" >"$work/stop.out"
  [ -z "$reader" ] || wait "$reader" || fail "the pipe's reader failed"
  if [ "$kind" = device ]; then
    [ -c "$archive/manifest.jsonl" ] && [ "$(stat -c %t,%T "$archive/manifest.jsonl")" = 1,3 ] ||
      fail "the device was replaced: $(stat -c %F "$archive/manifest.jsonl")"
  else
    [ -p "$archive/manifest.jsonl" ] || fail "the pipe was replaced: $(stat -c %F "$archive/manifest.jsonl")"
    [ "$(jq -r .file "$work/from-pipe" | tr '\n' ' ')" = "candles/FRAME-LENGTH-USDT-SWAP/1H.json instruments/SWAP.json " ] ||
      fail "the pipe's reader got: $(cat "$work/from-pipe")"
  fi
  grep -qF "archived 2 files" "$work/stop.out" || fail "$kind: $(cat "$work/stop.out")"
  [ -f "$archive/candles/FRAME-LENGTH-USDT-SWAP/1H.json" ] || fail "$kind: the reply was not moved into place"
  step "the manifest a $kind: written to, still a $kind"
done
