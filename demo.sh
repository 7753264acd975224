#!/usr/bin/env bash
# Offline demo: runs a tolvarent sweep against the bundled exchange simulator
# on a loopback port and shows the files this run wrote. Any tolvarent
# options may follow; ./demo.sh -h lists them.
#
# The program's exchange origin is fixed when it is built, so the simulator
# listens on one fixed port (29400, or TOLVARENT_DEMO_PORT) whenever that
# port is free: the program in build-demo/ is then rebuilt only when its
# sources or the port change. Results go to demo-output/, emptied first.
#
# Tests run it on binaries they have built: TOLVARENT_DEMO_PROGRAM (built for
# the port) and TOLVARENT_DEMO_SIM, writing to TOLVARENT_DEMO_OUTPUT.
# Usage: ./demo.sh [tolvarent options]
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
. "$root/scripts/exchange-sim.sh"
port=${TOLVARENT_DEMO_PORT:-29400}
out=${TOLVARENT_DEMO_OUTPUT:-$root/demo-output}
build=$root/build-demo
program=${TOLVARENT_DEMO_PROGRAM:-}
sim=${TOLVARENT_DEMO_SIM:-$build/bin/exchange-sim}
prebuilt=${program:+1}

# Builds the simulator and the program pointed at 127.0.0.1:$1.
build_for() {
  TOLVARENT_TARGETS="exchange-sim tolvarent" "$root/scripts/setup.sh" "$build" \
    -DTOLVARENT_OKX_ORIGIN="http://127.0.0.1:$1" -DTOLVARENT_BENCHMARKS=OFF >&2
  program=$build/bin/tolvarent
}

# Reads the options the way tolvarent does (one or two dashes, the value
# after "=" or in the next argument, the last one wins, reading stops at the
# first argument that is no option and after "--") and sets help, outFile
# and tradesFile. Mistakes are left for the program to report.
scan_options() {
  help=0 outFile=sweep.jsonl tradesFile=trades.jsonl
  while (($#)); do
    local arg=$1 name value
    shift
    case $arg in -- | - | [!-]*) return ;; esac
    name=${arg#-}
    name=${name#-}
    value=
    if [[ $name == *=* ]]; then
      value=${name#*=}
      name=${name%%=*}
    elif [[ $name == @(out|trades-out|shard|shards|max-symbols) ]]; then
      (($#)) || return 0
      value=$1
      shift
    fi
    case $name in
      h | help) help=1 && return ;;
      out) outFile=$value ;;
      trades-out) tradesFile=$value ;;
      shard | shards | max-symbols) ;;
      *) return ;;
    esac
  done
}

# Starts the simulator on port $1 (0: any free one). Fails when it cannot
# listen there.
start_sim() {
  local started=0
  start_exchange_sim "$sim" "$tmp/port" "$tmp/sim.err" --port "$1" --live 4 || started=$?
  simPid=$exchange_sim_pid
  return "$started"
}

# Prints the size and the first two lines of one file of this run.
show() {
  echo "== $(wc -l <"$1") lines in $1; the first two:"
  head -n 2 "$1"
}

scan_options -out sweep.jsonl -trades-out trades.jsonl "$@"
if ((help)); then
  [ -n "$prebuilt" ] || build_for "$port"
  echo "$0 runs tolvarent against the bundled exchange simulator; it takes tolvarent's options." >&2
  exec -a tolvarent "$program" "$@"
fi

tmp=$(mktemp -d)
simPid=
stop() {
  if [ -n "$simPid" ]; then
    kill "$simPid" 2>/dev/null || true
    wait "$simPid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap stop EXIT

[ -n "$prebuilt" ] || build_for "$port"
if ! start_sim "$port"; then
  if [ -n "$prebuilt" ] || ! start_sim 0; then
    echo "demo: the exchange simulator cannot listen on port $port: $(cat "$tmp/sim.err")" >&2
    exit 1
  fi
  echo "demo: port $port is busy; using $(cat "$tmp/port") instead, which rebuilds the program" >&2
  port=$(cat "$tmp/port")
  build_for "$port"
fi
echo "exchange simulator on http://127.0.0.1:$port" >&2

mkdir -p "$out"
find "$out" -mindepth 1 -delete
touch "$tmp/started"
status=0
(cd "$out" && exec -a tolvarent "$program" -out sweep.jsonl -trades-out trades.jsonl "$@") || status=$?

# This run's files: everything in the emptied folder, and the result and
# trade files wherever the options put them, if the run wrote them.
files=()
add_file() {
  local f g
  f=$(realpath -ms "$1")
  for g in "${files[@]}"; do [ "$g" != "$f" ] || return 0; done
  files+=("$f")
}
while IFS= read -r f; do add_file "$f"; done < <(find "$out" -type f | sort)
for f in "$outFile" "$tradesFile"; do
  [ -n "$f" ] || continue
  [[ $f == /* ]] || f=$out/$f
  if [ -f "$f" ] && [ ! "$f" -ot "$tmp/started" ]; then add_file "$f"; fi
done
for f in "${files[@]}"; do
  echo
  show "$f"
done
if ((status != 0)); then echo "demo: tolvarent ended with status $status" >&2; fi
exit "$status"
