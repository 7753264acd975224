#!/usr/bin/env bash
# Starts the relay: nginx in front of the exchange, as the current user, with
# everything it writes under ARCHIVE_DIR (the archive of replies, its pid file
# ARCHIVE_DIR/relay.pid, and its configuration, logs and temporary files in
# ARCHIVE_DIR/.relay). Fetches the exchange's instrument list once for the
# run (the relay serves that copy and passes on candle requests for its
# instruments only), then returns once nginx listens, saying where; stop it
# with stop.sh.
#
# Usage: deploy/relay/start.sh ARCHIVE_DIR
# Environment:
#   RELAY_LISTEN    address:port to listen on (default 127.0.0.1:8431)
#   RELAY_UPSTREAM  the exchange's origin, https://HOST[:PORT] (default
#                   https://www.okx.com); http:// only for a local simulator
#   RELAY_RATE      candle requests per window, N/SECONDS (default 40/2)
#   RELAY_CA_FILE   certificates trusted upstream (default the system's,
#                   /etc/ssl/certs/ca-certificates.crt)
#   RELAY_ALLOW     addresses and networks that may use it, separated by
#                   spaces or commas (default loopback: 127.0.0.0/8 ::1)
#   RELAY_CLIENT_MAX  candle requests one address may have queued (default 64)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# What the relay writes is its user's to change alone, whatever the caller's
# umask.
umask 022

die() {
  echo "relay: $*" >&2
  exit 2
}

[ $# -eq 1 ] || die "usage: $0 ARCHIVE_DIR"
command -v nginx >/dev/null || die "nginx is not installed (Debian package \"nginx\")"
for tool in curl jq flock; do
  command -v "$tool" >/dev/null || die "$tool is not installed (Debian package \"${tool/flock/util-linux}\")"
done
listen=${RELAY_LISTEN:-127.0.0.1:8431}
upstream=${RELAY_UPSTREAM:-https://www.okx.com}
rate=${RELAY_RATE:-40/2}
ca_file=${RELAY_CA_FILE:-/etc/ssl/certs/ca-certificates.crt}
allow=${RELAY_ALLOW:-127.0.0.0/8 ::1}
client_max=${RELAY_CLIENT_MAX:-64}

# Every value lands in nginx's configuration: only plain forms pass, so none
# can end a directive or add one.
[[ $listen =~ ^([0-9.]+|\[[0-9a-fA-F:]+\]|localhost):[0-9]{1,5}$ ]] ||
  die "RELAY_LISTEN: expected ADDRESS:PORT, got \"$listen\""
[[ $upstream =~ ^(https?)://([A-Za-z0-9.-]+|\[[0-9a-fA-F:]+\])(:([0-9]{1,5}))?/?$ ]] ||
  die "RELAY_UPSTREAM: expected https://HOST[:PORT], got \"$upstream\""
scheme=${BASH_REMATCH[1]}
host=${BASH_REMATCH[2]}
port=${BASH_REMATCH[4]}
[ -n "$port" ] || { [ "$scheme" = https ] && port=443 || port=80; }
# nginx matches the certificate against a host name only: an exchange given
# by address could never be verified, so every request would fail.
[[ $scheme = https && $host =~ ^([0-9.]+|\[.*\])$ ]] &&
  die "RELAY_UPSTREAM: give the exchange's host name, not an address, so its certificate can be checked"
[[ $rate =~ ^([1-9][0-9]{0,5})/([1-9][0-9]{0,3})$ ]] ||
  die "RELAY_RATE: expected N/SECONDS, got \"$rate\""
requests=${BASH_REMATCH[1]}
window=${BASH_REMATCH[2]}
# nginx counts in requests per minute. The relay paces 3% under the budget:
# its timers and the way to the exchange move single requests by a few
# milliseconds, and at the budget exactly such a request can be the one too
# many in the exchange's window. Rounding down adds to the margin.
per_minute=$((requests * 60 * 97 / (100 * window)))
((per_minute >= 1)) || die "RELAY_RATE: $rate is below one request a minute"
# A queue of 20 s of budget: a request waiting longer than that would run
# into the program's own 20 s time-out, so it is refused (429) instead.
burst=$(((per_minute + 2) / 3))
[ -r "$ca_file" ] || die "RELAY_CA_FILE: cannot read \"$ca_file\""
[[ $client_max =~ ^[1-9][0-9]{0,4}$ ]] ||
  die "RELAY_CLIENT_MAX: expected a number of requests from 1 to 99999, got \"$client_max\""
IFS=', ' read -r -a entries <<<"$allow"
allowed=()
for entry in "${entries[@]}"; do
  [[ $entry =~ ^([0-9]{1,3}(\.[0-9]{1,3}){3}|[0-9a-fA-F]*:[0-9a-fA-F:.]*)(/[0-9]{1,3})?$ ]] ||
    die "RELAY_ALLOW: expected addresses or networks (ADDRESS[/BITS]), got \"$entry\""
  allowed+=("$entry")
done
[ ${#allowed[@]} -gt 0 ] || die "RELAY_ALLOW: no address given"

mkdir -p "$1"
# The physical path: nginx is given no link to follow, not even the
# archive's own name.
archive=$(cd "$1" && pwd -P)
# One start at a time per archive: a second one waits for nothing and says
# so, instead of reading a pid file the first is still writing.
exec 9<"$archive"
flock -n 9 || die "another start.sh is starting a relay for $archive"
safe_path='^/[A-Za-z0-9._/+-]*$'
[[ $archive =~ $safe_path ]] || die "ARCHIVE_DIR: only letters, digits and ._/+- in its path, got \"$archive\""
[[ $ca_file =~ $safe_path ]] || die "RELAY_CA_FILE: only letters, digits and ._/+- in its path, got \"$ca_file\""
runtime=$archive/.relay
# A pid file is only believed when its process runs this archive's
# configuration; an empty or stale one (a start that failed, a reboot) is not.
if [ -f "$archive/relay.pid" ] && [ ! -L "$archive/relay.pid" ]; then
  pid=$(head -c 32 "$archive/relay.pid")
  if [[ $pid =~ ^[0-9]+$ ]] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$runtime/nginx.conf"; then
    die "a relay already runs for $archive (pid $pid)"
  fi
fi
# nginx opens what it finds in the archive (its logs, its temporary and
# store directories, the pid file) and follows links there, so the archive
# holds nothing but plain directories and regular files with one link
# each. Checked before anything is written; the archive's directory must be
# the user's alone for this to hold while it runs.
# nginx never opens the manifest: a device or pipe there is stop.sh's to
# write to.
odd=$(find "$archive" ! \( -path "$archive/manifest.jsonl" \( -type c -o -type p \) \) \
  \( -type l -o \( ! -type f ! -type d \) -o \( -type f -links +1 \) \) \
  -printf '%p (%y, %n links)\n' | head -n 5)
[ -z "$odd" ] || die "ARCHIVE_DIR holds links or special files, which nginx would follow or block on; remove them first:
$odd"
mkdir -p "$runtime/tmp" "$runtime/stored" "$runtime/list"
rm -f "$archive/relay.pid"
printf '  %s 0;\n' "${allowed[@]}" >"$runtime/allow.conf"

# The instrument list, once for the run, as the program asks for it (its
# request, the relay's three headers, no compression), retried as the
# program retries it: three attempts, pausing 0.7 s and 1.4 s.
list_request="/api/v5/public/instruments?instType=SWAP"
list_id=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
list_file=$runtime/stored/$list_id
for attempt in 1 2 3; do
  status=$(curl -sS --proto =http,https --max-redirs 0 --max-time 35 --cacert "$ca_file" \
    -H "Host: $host" -H "User-Agent: tolvarent/1.0" -H "Accept: application/json" \
    -o "$list_file" -w '%{http_code}' "$scheme://$host:$port$list_request" 2>"$runtime/list.err") || true
  if [ "$status" = 200 ] && jq -e '.code == "0" and (.data | type) == "array"' "$list_file" >/dev/null 2>&1; then
    break
  fi
  why=$(head -c 300 "$runtime/list.err")
  [ -n "$why" ] || why="status $status: $(head -c 200 "$list_file" 2>/dev/null | tr -cd '[:print:]')"
  rm -f "$list_file"
  [ "$attempt" -lt 3 ] || die "the exchange's instrument list failed three times ($scheme://$host:$port): $why"
  sleep "$(awk "BEGIN { print 0.7 * $attempt }")"
done
cp "$list_file" "$runtime/list/SWAP.json"
# stop.sh fetches the funding-rate histories from the same exchange.
printf '%s\t%s\t%s\t%s\n' "$scheme" "$host" "$port" "$ca_file" >"$runtime/upstream"
# The instruments the program would sweep (live, settled in USDT, of its id
# shape), one map entry each.
jq -r '.data[] | select(.state == "live" and .settleCcy == "USDT") | .instId | strings
       | select(test("^[A-Z0-9]{1,16}(-[A-Z0-9]{1,16}){0,2}-USDT-SWAP$"))' "$list_file" |
  LC_ALL=C sort -u | sed 's/.*/  "&" 1;/' >"$runtime/listed.conf"
jq -c -n --arg id "$list_id" --arg request "$list_request" --arg time "$(date +%Y-%m-%dT%H:%M:%S%:z)" \
  '{time: $time, id: $id, request: $request, status: 200, file: "instruments/SWAP.json"}' \
  >>"$runtime/access.log"

sed -e "s|@ARCHIVE@|$archive|g" -e "s|@RUNTIME@|$runtime|g" -e "s|@LISTEN@|$listen|g" \
  -e "s|@UPSTREAM_SCHEME@|$scheme|g" -e "s|@UPSTREAM_ADDRESS@|$host:$port|g" \
  -e "s|@UPSTREAM_HOST@|$host|g" -e "s|@RATE@|${per_minute}r/m|g" -e "s|@BURST@|$burst|g" \
  -e "s|@CLIENT_MAX@|$client_max|g" -e "s|@CONN_MAX@|$((client_max * 2))|g" \
  -e "s|@CA_FILE@|$ca_file|g" -e "s|@USER@|$(id -un)|g" -e "s|@GROUP@|$(id -gn)|g" \
  "$here/relay.conf.template" >"$runtime/nginx.conf"

# -e: nginx's own start-up messages go to the runtime directory too, not to
# the distribution's log directory.
nginx -p "$runtime" -e "$runtime/error.log" -c "$runtime/nginx.conf" -t -q ||
  die "the configuration does not load: $(tail -n 3 "$runtime/error.log")"
nginx -p "$runtime" -e "$runtime/error.log" -c "$runtime/nginx.conf" 9<&- ||
  die "nginx did not start: $(tail -n 3 "$runtime/error.log")"
# The master writes its pid once it has detached; it listens before that.
for _ in $(seq 100); do
  if [ -s "$archive/relay.pid" ]; then
    echo "relay: listening on http://$listen for $archive (pid $(cat "$archive/relay.pid")," \
      "$(wc -l <"$runtime/listed.conf") instruments listed)"
    exit 0
  fi
  sleep 0.05
done
die "nginx started but wrote no $archive/relay.pid"
