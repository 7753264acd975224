#!/usr/bin/env bash
# Stops the relay that start.sh started for ARCHIVE_DIR, by the pid it wrote
# in ARCHIVE_DIR/relay.pid (letting requests in flight finish), moves the
# last reply stored for each file into place and writes
# ARCHIVE_DIR/manifest.jsonl: one JSON line per file, in file name order,
# with the request that fetched it, when, its status, the file, its size in
# bytes and its SHA-256; then says what it archived. Before that, once the
# relay has stopped, it fetches from the relay's exchange the funding-rate
# history of every instrument the archive holds candles of (the newest 100
# settlements, at the endpoint's own budget), archived as
# funding/INSTRUMENT.json like every reply. Run again after a kill, it
# completes the same work, fetching only the histories still missing. A
# folder no relay ran in is refused.
#
# Usage: deploy/relay/stop.sh ARCHIVE_DIR
# Environment:
#   TOLVARENT_ARCHIVE_BIN  the project's tolvarent-archive, which checks the
#                          replies and writes the manifest (default: the one
#                          on PATH, else build/bin/ of this checkout)
#   RELAY_FUNDING_RATE     funding-rate history requests per window,
#                          N/SECONDS (default 10/2, the exchange's budget for
#                          that endpoint), or 0 to fetch none
set -euo pipefail
umask 022
here=$(cd "$(dirname "$0")" && pwd)

die() {
  echo "relay: $*" >&2
  exit 2
}

[ $# -eq 1 ] || die "usage: $0 ARCHIVE_DIR"
command -v jq >/dev/null || die "jq is not installed (Debian package \"jq\")"
archive_tool=${TOLVARENT_ARCHIVE_BIN:-$(command -v tolvarent-archive || echo "$here/../../build/bin/tolvarent-archive")}
[ -x "$archive_tool" ] ||
  die "no tolvarent-archive at $archive_tool: build the project (scripts/setup.sh build) or set TOLVARENT_ARCHIVE_BIN"
archive=$(cd "$1" 2>/dev/null && pwd -P) || die "no directory $1"
runtime=$archive/.relay
pid_file=$archive/relay.pid
[ -f "$runtime/nginx.conf" ] && [ ! -L "$runtime" ] ||
  die "$archive is not a relay's archive (no .relay/nginx.conf): no relay to stop, nothing to hand back"
funding_rate=${RELAY_FUNDING_RATE:-10/2}
if [ "$funding_rate" != 0 ]; then
  [[ $funding_rate =~ ^([1-9][0-9]{0,5})/([1-9][0-9]{0,3})$ ]] ||
    die "RELAY_FUNDING_RATE: expected N/SECONDS or 0, got \"$funding_rate\""
  # 3% under the budget, as the relay paces candles.
  funding_pause=$(awk "BEGIN { printf \"%.3f\", ${BASH_REMATCH[2]} * 100 / (${BASH_REMATCH[1]} * 97) }")
  command -v curl >/dev/null || die "curl is not installed (Debian package \"curl\")"
fi

stop_master() {
  local pid
  pid=$(head -c 32 "$pid_file")
  if ! [[ $pid =~ ^[0-9]+$ ]]; then
    echo "relay: $pid_file holds no pid (a start that failed?); no relay to stop" >&2
    rm -f "$pid_file"
    return 0
  fi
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

if [ -f "$pid_file" ] && [ ! -L "$pid_file" ]; then stop_master; fi

stored=$runtime/stored
log=$runtime/access.log
manifest=$archive/manifest.jsonl
# Nothing is moved through a link (see start.sh). A character device or a
# pipe as the manifest is written to as it is, never renamed over.
odd=$(find "$archive" ! \( -path "$manifest" \( -type c -o -type p \) \) \
  \( -type l -o \( ! -type f ! -type d \) -o \( -type f -links +1 \) \) \
  -printf '%p (%y, %n links)\n' | head -n 5)
[ -z "$odd" ] || die "ARCHIVE_DIR holds links or special files; nothing moved:
$odd"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
refused=0

# The funding-rate histories, fetched once the relay no longer spends the
# budget: each reply stored and logged as the relay stores and logs its own.
fetch_funding() {
  local scheme host port ca_file inst request id status last=0
  [ -f "$runtime/upstream" ] && [ ! -L "$runtime/upstream" ] || {
    echo "relay: no $runtime/upstream (a relay of another version?); no funding fetched" >&2
    return 0
  }
  IFS=$'\t' read -r scheme host port ca_file <"$runtime/upstream"
  [[ $scheme =~ ^https?$ && $host =~ ^([A-Za-z0-9.-]+|\[[0-9a-fA-F:]+\])$ && $port =~ ^[0-9]{1,5}$ ]] ||
    die "$runtime/upstream does not name an exchange"
  # The instruments of the archive's candles, less those whose history is in
  # the log or the last manifest already.
  {
    if [ -f "$log" ]; then jq -r 'select(.status == 200) | .file | strings' "$log"; fi
    if [ -f "$manifest" ]; then jq -r '.file | strings' "$manifest"; fi
  } >"$work/files" || die "cannot read the access log $log or the manifest $manifest"
  sed -n 's|^funding/\(.*\)\.json$|\1|p' "$work/files" | LC_ALL=C sort -u >"$work/funded"
  sed -n 's|^candles/\([A-Z0-9-]*-USDT-SWAP\)/[^/]*\.json$|\1|p' "$work/files" | LC_ALL=C sort -u |
    LC_ALL=C comm -23 - "$work/funded" >"$work/unfunded"
  local fetched=0 failed=0
  while IFS= read -r inst; do
    request="/api/v5/public/funding-rate-history?instId=$inst&limit=100"
    id=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    for _ in 1 2 3; do
      if [ "$last" = 1 ]; then sleep "$funding_pause"; fi
      last=1
      status=$(curl -sS --proto =http,https --max-redirs 0 --max-time 35 --cacert "$ca_file" \
        -H "Host: $host" -H "User-Agent: tolvarent/1.0" -H "Accept: application/json" \
        -o "$stored/$id" -w '%{http_code}' "$scheme://$host:$port$request" 2>"$work/curl.err") || true
      if [ "$status" = 200 ] && jq -e '.code == "0" and (.data | type) == "array"' "$stored/$id" >/dev/null 2>&1; then
        jq -c -n --arg id "$id" --arg request "$request" --arg time "$(date +%Y-%m-%dT%H:%M:%S%:z)" \
          --arg file "funding/$inst.json" \
          '{time: $time, id: $id, request: $request, status: 200, file: $file}' >>"$log"
        fetched=$((fetched + 1))
        continue 2
      fi
      rm -f "$stored/$id"
    done
    echo "relay: the funding-rate history of $inst failed three times (status $status); not archived" >&2
    failed=$((failed + 1))
  done <"$work/unfunded"
  if [ -s "$work/unfunded" ]; then
    echo "relay: fetched the funding-rate history of $fetched instruments; $failed failed"
  fi
}
if [ "$funding_rate" != 0 ]; then fetch_funding; fi

# Each stored reply is named by its request's id, which the access log pairs
# with the request and the file it is for. All checks go in batches: one jq
# over the log, one tolvarent-archive over the replies and one for the
# manifest.
: >"$work/answers"
if [ -f "$log" ]; then
  jq -r 'select(.status == 200 and .file != "" and (.id | test("^[0-9a-f]{32}$")))
         | [.id, .file, .request, .time] | @tsv' "$log" >"$work/answers" ||
    die "cannot read the access log $log"
fi
while IFS=$'\t' read -r id _; do
  if [ -f "$stored/$id" ]; then echo ".relay/stored/$id"; fi
done <"$work/answers" | LC_ALL=C sort -u >"$work/present"
# A reply that is not one whole JSON value was cut short by a closed
# connection (a reply without a length cannot be told whole otherwise): it
# is left out, so an earlier whole one stays.
"$archive_tool" whole "$archive" <"$work/present" | sed 's|^\.relay/stored/||' >"$work/whole" ||
  die "cannot read the stored replies in $stored"

# The last whole reply logged for each file wins, unless the file was
# archived for another request: only a reply to the same request replaces it.
declare -A request_of=() previous=()
if [ -f "$manifest" ]; then
  jq -r 'select((.file | type) == "string" and (.request | type) == "string")
         | [.file, .request, .time] | @tsv' "$manifest" >"$work/previous" ||
    die "cannot read the last manifest $manifest"
  while IFS=$'\t' read -r file request time; do
    request_of[$file]=$request
    previous[$file]=$request$'\t'$time
  done <"$work/previous"
fi
declare -A state=() winner=()
while IFS=$'\t' read -r id verdict; do state[$id]=$verdict; done <"$work/whole"
while IFS=$'\t' read -r id file request time; do
  case ${state[$id]:-} in
  whole) ;;
  broken)
    echo "relay: the reply to $request is not whole JSON (cut short?); not archived" >&2
    refused=$((refused + 1))
    continue
    ;;
  *) continue ;;
  esac
  if [ -n "${request_of[$file]:-}" ] && [ "${request_of[$file]}" != "$request" ]; then
    echo "relay: $request would replace $file, archived for ${request_of[$file]}; not archived" >&2
    refused=$((refused + 1))
    continue
  fi
  winner[$file]=$id$'\t'$request$'\t'$time
done <"$work/answers"

# The manifest first: the files placed before (from the last manifest) and
# the winners, each with the size and hash of the bytes that will be in
# place. Written whole and renamed, so it is either the old or the new one.
for file in "${!previous[@]}"; do
  if [ -z "${winner[$file]:-}" ] && [ -f "$archive/$file" ]; then
    printf '%s\t%s\t%s\n' "$file" "${previous[$file]}" "$file"
  fi
done >"$work/rows"
for file in "${!winner[@]}"; do
  IFS=$'\t' read -r id request time <<<"${winner[$file]}"
  printf '%s\t%s\t%s\t%s\n' "$file" "$request" "$time" ".relay/stored/$id"
done >>"$work/rows"
LC_ALL=C sort -t $'\t' -k1,1 "$work/rows" | "$archive_tool" manifest "$archive" >"$work/manifest" ||
  die "cannot write the manifest"
if [ -c "$manifest" ]; then
  cat "$work/manifest" >"$manifest" || die "cannot write to the device $manifest"
elif [ -p "$manifest" ]; then
  timeout 30 cp "$work/manifest" "$manifest" || die "no reader took the manifest from the pipe $manifest within 30 s"
else
  cp "$work/manifest" "$manifest.tmp" || die "cannot write $manifest.tmp"
  mv -f -- "$manifest.tmp" "$manifest"
fi

# Then the files: the replies that lost go first, so that a run cut short
# here and started again still finds only the winners. Both through the
# archive's folders' descriptors, never following a link planted since the
# check above.
declare -A keep=()
for entry in "${winner[@]}"; do keep[${entry%%$'\t'*}]=1; done
for path in "$stored"/*; do
  if [ -e "$path" ] && [ -z "${keep[${path##*/}]:-}" ]; then printf '.relay/stored/%s\n' "${path##*/}"; fi
done | "$archive_tool" remove "$archive" || die "cannot remove the replies that lost"
for file in "${!winner[@]}"; do
  printf '.relay/stored/%s\t%s\n' "${winner[$file]%%$'\t'*}" "$file"
done | LC_ALL=C sort -t $'\t' -k2,2 | "$archive_tool" place "$archive" ||
  die "cannot move the replies into place"

# Files no manifest line names (from a relay of another version, or placed
# by hand) are not served by the replay: say so.
(
  cd "$archive"
  for d in instruments candles funding; do
    if [ -d "$d" ]; then find "$d" -type f; fi
  done
) | LC_ALL=C sort >"$work/present"
jq -r '.file' "$work/manifest" | LC_ALL=C sort >"$work/listed"
LC_ALL=C comm -23 "$work/present" "$work/listed" | while IFS= read -r file; do
  echo "relay: $file has no request in the log; not in the manifest" >&2
done
files=$(wc -l <"$work/manifest")
bytes=$(jq -s 'map(.size) | add // 0' "$work/manifest")
echo "relay: archived $files files ($bytes bytes) in $manifest; $refused replies refused"
