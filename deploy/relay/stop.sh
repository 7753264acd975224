#!/usr/bin/env bash
# Stops the relay that start.sh started for ARCHIVE_DIR, by the pid it wrote
# in ARCHIVE_DIR/relay.pid (letting requests in flight finish), then writes
# ARCHIVE_DIR/manifest.jsonl: one JSON line per stored reply, in file name
# order, with the request that fetched it, when, its status, the file, its
# size in bytes and its SHA-256.
#
# Usage: deploy/relay/stop.sh ARCHIVE_DIR
set -euo pipefail

die() {
  echo "relay: $*" >&2
  exit 2
}

[ $# -eq 1 ] || die "usage: $0 ARCHIVE_DIR"
command -v jq >/dev/null || die "jq is not installed (Debian package \"jq\")"
archive=$(cd "$1" && pwd) || die "no directory $1"
runtime=$archive/.relay
pid_file=$archive/relay.pid

stop_master() {
  local pid
  pid=$(cat "$pid_file")
  [[ $pid =~ ^[0-9]+$ ]] || die "$pid_file does not hold a pid"
  # A pid outlives its process: only signal the nginx that runs this
  # archive's configuration.
  if ! tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$runtime/nginx.conf"; then
    echo "relay: pid $pid is not this archive's relay (already stopped?)" >&2
    rm -f "$pid_file"
    return 0
  fi
  kill -QUIT "$pid" # graceful: queued and running requests are answered first
  for _ in $(seq 600); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "relay: pid $pid still runs after 30 s, stopping it now" >&2
    kill -TERM "$pid" 2>/dev/null || true
    sleep 1
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$pid_file"
}

[ -f "$pid_file" ] && stop_master
rmdir "$archive/.tmp" 2>/dev/null || true

# The stored files with their size and hash; the access log says which
# request each came from: the last one answered 200 with the file's length
# (an earlier one may have been replaced, a later one cut short).
files=$(mktemp)
trap 'rm -f "$files"' EXIT
(
  cd "$archive"
  # Either directory is missing when no reply of its kind was stored.
  dirs=()
  for d in instruments candles; do [ -d "$d" ] && dirs+=("$d"); done
  [ ${#dirs[@]} -gt 0 ] || exit 0
  find "${dirs[@]}" -type f -name '*.json' | LC_ALL=C sort |
    while IFS= read -r f; do
      printf '%s\t%s\t%s\n' "$f" "$(stat -c %s -- "$f")" "$(sha256sum -- "$f" | cut -d' ' -f1)"
    done
) >"$files"
log=$runtime/access.log
[ -f "$log" ] || log=/dev/null
jq -c -n --rawfile files "$files" --slurpfile log "$log" '
  ($log | map(select(.status == 200 and .file != "")) | group_by(.file)
        | map({key: .[0].file, value: .}) | from_entries) as $answers
  | $files | split("\n")[] | select(length > 0) | split("\t")
  | {file: .[0], size: (.[1] | tonumber), sha256: .[2]} as $f
  | ([($answers[$f.file] // [])[] | select(.bytes == $f.size)] | last) as $a
  | {request: $a.request, time: $a.time, status: $a.status,
     file: $f.file, size: $f.size, sha256: $f.sha256}
' >"$archive/manifest.jsonl.tmp"
mv "$archive/manifest.jsonl.tmp" "$archive/manifest.jsonl"
