#!/usr/bin/env bash
# Runs one shard of a sweep once, writing into the run directory that all
# shards of the sweep share:
#   DIR/sweep-SHARD.jsonl   result rows      (-out)
#   DIR/trades-SHARD.jsonl  trades           (-trades-out)
#   DIR/summary-SHARD.json  the run summary  (standard output)
#   DIR/shard-SHARD.lock    held while a try of this shard runs
# The summary is put in place only when the program ends with status 0, so
# its presence means that this shard's files are complete; any other status
# (1: records were lost, 2: the run could not start or open its files)
# leaves no summary. Exits with the program's status.
#
# One writer per shard: a try takes the shard's lock (flock) before it
# touches the shard's files, and the program holds it too, so a try that
# finds an earlier one still running waits for it, up to TOLVARENT_LOCK_WAIT
# seconds, then gives up with status 2 rather than write beside it. SIGTERM,
# SIGINT and SIGHUP are passed on to the program as SIGTERM, and the program
# is killed if this script is (even by SIGKILL), so a stopped try leaves no
# program behind.
#
# Usage: deploy/run-shard.sh SHARD SHARDS DIR
#        deploy/run-shard.sh --check   checks the settings below and exits
#                                      (0 good, 2 or 127 not), as the recipes
#                                      do before they start any shard
# Environment:
#   TOLVARENT_BIN        the program (default: this checkout's build/bin/tolvarent)
#   TOLVARENT_ARGS       extra options, split at white space: only -max-symbols N
#                        (also --max-symbols, =N), e.g. "-max-symbols 20"; anything
#                        else, which could move the shard or its files, is refused
#                        before the program starts
#   TOLVARENT_RELAY      host:port of a relay that all downloads go through; the
#                        program must be one built for it (-DTOLVARENT_OKX_ORIGIN=
#                        http://host:port), or the shard does not start
#   TOLVARENT_LOCK_WAIT  seconds to wait for an earlier try's lock (default 10)
set -euo pipefail

# The reason, then the usage, on one line.
usage() {
  echo "$0: $1 (usage: $0 SHARD SHARDS DIR, 0 <= SHARD < SHARDS, or $0 --check)" >&2
  exit 2
}
check_only=0
if [ $# -eq 1 ] && [ "$1" = --check ]; then
  check_only=1
else
  [ $# -eq 3 ] || usage "takes SHARD, SHARDS and DIR, got $# arguments"
  shard=$1 shards=$2 dir=$3
  [[ $shard =~ ^[0-9]{1,6}$ && $shards =~ ^[0-9]{1,6}$ ]] ||
    usage "SHARD and SHARDS must be whole numbers, got \"$shard\" and \"$shards\""
  ((10#$shards >= 1)) || usage "SHARDS must be 1 or more, got $shards"
  ((10#$shard < 10#$shards)) || usage "SHARD $shard is not below SHARDS $shards"
  shard=$((10#$shard)) shards=$((10#$shards))
fi

# valid_relay HOST:PORT: succeeds when the text is a host (an IPv4 address,
# a DNS name or a bracketed IPv6 address) and a port from 1 to 65535, and
# nothing else. The text ends up in a URL, so nothing looser passes.
valid_relay() {
  local text=$1 host port part
  [[ $text =~ ^(.+):([1-9][0-9]{0,4})$ ]] || return 1
  host=${BASH_REMATCH[1]} port=${BASH_REMATCH[2]}
  ((port <= 65535)) || return 1
  [[ $host =~ ^\[[0-9A-Fa-f:.]{2,45}\]$ ]] && return 0
  ((${#host} <= 253)) && [[ $host != *. && $host != .* && $host != *..* ]] || return 1
  if [[ $host =~ ^[0-9.]+$ ]]; then
    [[ $host =~ ^[0-9]+(\.[0-9]+){3}$ ]] || return 1
    for part in ${host//./ }; do
      [[ $part =~ ^(0|[1-9][0-9]{0,2})$ ]] && ((part <= 255)) || return 1
    done
    return 0
  fi
  for part in ${host//./ }; do
    [[ $part =~ ^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$ ]] || return 1
  done
}

if [ -n "${TOLVARENT_RELAY:-}" ] && ! valid_relay "$TOLVARENT_RELAY"; then
  echo "$0: TOLVARENT_RELAY must be host:port (e.g. 127.0.0.1:8431), got \"$TOLVARENT_RELAY\"" >&2
  exit 2
fi
deploy=$(cd "$(dirname "$0")" && pwd)
bin=${TOLVARENT_BIN:-$(dirname "$deploy")/build/bin/tolvarent}
if [ ! -x "$bin" ]; then
  echo "$0: no program at $bin (build it, or set TOLVARENT_BIN)" >&2
  exit 127
fi
wait_s=${TOLVARENT_LOCK_WAIT:-10}
[[ $wait_s =~ ^[0-9]{1,6}$ ]] || {
  echo "$0: TOLVARENT_LOCK_WAIT must be a whole number of seconds, got \"$wait_s\"" >&2
  exit 2
}

# Whether TEXT is a whole number as the program reads one: a sign, a 0x, 0o
# or 0b prefix (either case) or a leading 0 for octal, single underscores
# between digits, and few enough digits to fit in 64 bits.
valid_count() { # TEXT
  local text=${1#[+-]} digits
  [[ $text =~ ^(0[xX](_?[0-9a-fA-F])+|0[oO](_?[0-7])+|0[bB](_?[01])+|0(_?[0-7])*|[1-9](_?[0-9])*)$ ]] ||
    return 1
  digits=${text//_/}
  case $digits in
    0[xX]*) ((${#digits} <= 2 + 15)) ;;
    0[bB]*) ((${#digits} <= 2 + 62)) ;;
    0[oO]*) ((${#digits} <= 2 + 20)) ;;
    0*) ((${#digits} <= 1 + 20)) ;;
    *) ((${#digits} <= 18)) ;;
  esac
}

# TOLVARENT_ARGS may hold only the options that are the user's to set. The
# program stops reading options at a word, "-" or "--", and the last of an
# option wins, so anything else could drop or override the shard and the
# files this script gives it after them. Prints why and fails on the first
# thing that is not -max-symbols N.
args_error() {
  echo "$0: TOLVARENT_ARGS may hold only -max-symbols N (the recipe sets the shard and its files): $1; got \"${TOLVARENT_ARGS//[^[:print:]]/?}\"" >&2
}
check_args() {
  local words=() i=0 word value
  if [[ ${TOLVARENT_ARGS:-} == *$'\n'* ]]; then
    args_error "it holds a line break"
    return 1
  fi
  read -ra words <<<"${TOLVARENT_ARGS:-}"
  while ((i < ${#words[@]})); do
    word=${words[i]}
    i=$((i + 1))
    case $word in
      -max-symbols=* | --max-symbols=*) value=${word#*=} ;;
      -max-symbols | --max-symbols)
        if ((i == ${#words[@]})); then
          args_error "$word needs a number after it"
          return 1
        fi
        value=${words[i]}
        i=$((i + 1))
        ;;
      *)
        args_error "\"${word//[^[:print:]]/?}\" is not allowed"
        return 1
        ;;
    esac
    if ! valid_count "$value"; then
      args_error "-max-symbols takes a whole number, not \"${value//[^[:print:]]/?}\""
      return 1
    fi
  done
  extra=("${words[@]}")
}
extra=()
check_args || exit 2

# Whether the binary FILE holds TEXT as a string constant of its own: ended
# by a NUL byte, not preceded by a printable character. TEXT is a checked
# relay address or a fixed word, so \Q...\E quotes it whole.
holds_string() { # FILE TEXT
  LC_ALL=C grep -qazP "(?:^|[^\x20-\x7e])\Q$2\E\$" "$1"
}

# The exchange's origin is compiled into the program; a program built for
# another origin would go around the relay and its budget. The test build
# reads its origin from TOLVARENT_E2E_ORIGIN, which is set to the relay.
if [ -n "${TOLVARENT_RELAY:-}" ]; then
  origin="http://$TOLVARENT_RELAY"
  if holds_string "$bin" "$origin"; then
    :
  elif holds_string "$bin" TOLVARENT_E2E_ORIGIN; then
    export TOLVARENT_E2E_ORIGIN=$origin
  else
    echo "$0: $bin is not built for the relay $TOLVARENT_RELAY; build it with -DTOLVARENT_OKX_ORIGIN=$origin" >&2
    exit 2
  fi
fi
((check_only == 0)) || exit 0

mkdir -p "$dir" || exit 2
lock="$dir/shard-$shard.lock"
exec 9>>"$lock" || exit 2
if ! flock -w "$wait_s" 9; then
  echo "$0: shard $shard: an earlier try still holds $lock; not starting a second writer" >&2
  exit 2
fi

summary="$dir/summary-$shard.json"
rm -f "$summary"
# bash reports a background job that a signal ended with a message of its
# own ("line N: PID Killed ..."), on the script's standard error: that goes
# to /dev/null while the program runs, which keeps the real one as fd 8,
# and the end is told below in one line.
exec 8>&2
# setpriv: the program gets SIGKILL when this script dies, however it dies.
setpriv --pdeathsig KILL -- "$bin" "${extra[@]}" -shards "$shards" -shard "$shard" \
  -out "$dir/sweep-$shard.jsonl" -trades-out "$dir/trades-$shard.jsonl" >"$summary.part" 2>&8 8>&- &
pid=$!
exec 2>/dev/null
# Background programs of a script ignore SIGINT, so every stop request is
# passed on as SIGTERM.
trap 'kill -TERM "$pid" 2>/dev/null || true' TERM INT HUP
status=0
while :; do
  status=0
  wait "$pid" || status=$?
  # A trapped signal ends `wait` early; the program may still run.
  kill -0 "$pid" 2>/dev/null || break
done
exec 2>&8 8>&-
if ((status > 128 && status <= 128 + 64)); then
  echo "$0: shard $shard of $shards: the program was ended by SIG$(kill -l $((status - 128)))" >&2
fi
if [ "$status" -eq 0 ]; then
  mv -f "$summary.part" "$summary" || status=1
else
  rm -f "$summary.part"
fi
exit "$status"
