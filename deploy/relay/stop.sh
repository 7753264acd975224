#!/usr/bin/env bash
# Stops the relay that start.sh started for ARCHIVE_DIR, by the pid it wrote
# in ARCHIVE_DIR/relay.pid (letting requests in flight finish), moves the
# last reply stored for each file into place and writes
# ARCHIVE_DIR/manifest.jsonl: one JSON line per file, in file name order,
# with the request that fetched it, when, its status, the file, its size in
# bytes and its SHA-256. Run again after a kill, it completes the same work.
#
# Usage: deploy/relay/stop.sh ARCHIVE_DIR
set -euo pipefail

die() {
  echo "relay: $*" >&2
  exit 2
}

[ $# -eq 1 ] || die "usage: $0 ARCHIVE_DIR"
command -v jq >/dev/null || die "jq is not installed (Debian package \"jq\")"
archive=$(cd "$1" && pwd -P) || die "no directory $1"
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

stored=$runtime/stored
log=$runtime/access.log
manifest=$archive/manifest.jsonl
# Nothing is moved through a link (see start.sh).
odd=$(find "$archive" \( -type l -o \( ! -type f ! -type d \) -o \( -type f -links +1 \) \) \
  -printf '%p (%y, %n links)\n' | head -n 5)
[ -z "$odd" ] || die "ARCHIVE_DIR holds links or special files; nothing moved:
$odd"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each stored reply is named by its request's id, which the access log pairs
# with the request and the file it is for: the last one logged of each file
# wins. A reply that is not one whole JSON value was cut short by a closed
# connection (a reply without a length cannot be told whole otherwise): it
# is left out, so an earlier whole one stays.
declare -A winner=()
if [ -f "$log" ]; then
  jq -r 'select(.status == 200 and .file != "" and (.id | test("^[0-9a-f]{32}$")))
         | [.id, .file, .request, .time] | @tsv' "$log" >"$work/answers" ||
    die "cannot read the access log $log"
  while IFS=$'\t' read -r id file request time; do
    [ -f "$stored/$id" ] || continue
    if ! jq empty "$stored/$id" 2>/dev/null; then
      echo "relay: the reply to $request is not whole JSON (cut short?); not archived" >&2
      rm -f -- "$stored/$id"
      continue
    fi
    winner[$file]=$id$'\t'$request$'\t'$time
  done <"$work/answers"
fi

# The manifest first: the files placed before (from the last manifest) and
# the winners, each with the size and hash of the bytes that will be in
# place. Written whole and renamed, so it is either the old or the new one.
{
  if [ -f "$manifest" ]; then
    jq -r 'select((.file | type) == "string" and (.request | type) == "string")
           | [.file, .request, .time] | @tsv' "$manifest" ||
      die "cannot read the last manifest $manifest"
  fi
} | while IFS=$'\t' read -r file request time; do
  if [ -z "${winner[$file]:-}" ] && [ -f "$archive/$file" ]; then
    printf '%s\t%s\t%s\t%s\n' "$file" "$request" "$time" "$archive/$file"
  fi
done >"$work/rows"
for file in "${!winner[@]}"; do
  IFS=$'\t' read -r id request time <<<"${winner[$file]}"
  printf '%s\t%s\t%s\t%s\n' "$file" "$request" "$time" "$stored/$id"
done >>"$work/rows"
LC_ALL=C sort -t $'\t' -k1,1 "$work/rows" | while IFS=$'\t' read -r file request time bytes; do
  printf '%s\t%s\t%s\t%s\t%s\n' "$file" "$request" "$time" "$(stat -c %s -- "$bytes")" \
    "$(sha256sum -- "$bytes" | cut -d' ' -f1)"
done | jq -R -c 'split("\t") | {request: .[1], time: .[2], status: 200, file: .[0],
                                size: (.[3] | tonumber), sha256: .[4]}' >"$manifest.tmp"
mv -f -- "$manifest.tmp" "$manifest"

# Then the files: the replies that lost go first, so that a run cut short
# here and started again still finds only the winners.
declare -A keep=()
for entry in "${winner[@]}"; do keep[${entry%%$'\t'*}]=1; done
for path in "$stored"/*; do
  if [ -e "$path" ] && [ -z "${keep[${path##*/}]:-}" ]; then rm -f -- "$path"; fi
done
for file in "${!winner[@]}"; do
  mkdir -p -- "$(dirname -- "$archive/$file")"
  mv -f -T -- "$stored/${winner[$file]%%$'\t'*}" "$archive/$file"
done

# Files no manifest line names (from a relay of another version, or placed
# by hand) are not served by the replay: say so.
(
  cd "$archive"
  for d in instruments candles; do
    if [ -d "$d" ]; then find "$d" -type f; fi
  done
) | LC_ALL=C sort >"$work/present"
jq -r '.file' "$manifest" | LC_ALL=C sort >"$work/listed"
LC_ALL=C comm -23 "$work/present" "$work/listed" | while IFS= read -r file; do
  echo "relay: $file has no request in the log; not in the manifest" >&2
done
