#!/usr/bin/env bash
# Offline demo: runs a tolvarent sweep against the bundled exchange simulator
# on a loopback port and shows the files this run wrote. Any tolvarent
# options may follow; ./demo.sh -h lists them.
#
# The program's exchange origin is fixed when it is built, so the simulator
# listens on one fixed port (29400, or TOLVARENT_DEMO_PORT) whenever that
# port is free: the program in build-demo/ is then rebuilt only when its
# sources or the port change. Results go to demo-output/, which the run's
# files replace once the program has written any (a help request or a wrong
# option leaves it as it was).
#
# Tests run it on binaries they have built: TOLVARENT_DEMO_PROGRAM (the
# program's test build, which takes the simulator's origin from
# TOLVARENT_E2E_ORIGIN) and TOLVARENT_DEMO_SIM, writing to
# TOLVARENT_DEMO_OUTPUT.
# Usage: ./demo.sh [tolvarent options]
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
. "$root/scripts/exchange-sim.sh"
port=${TOLVARENT_DEMO_PORT:-29400}
out=$(realpath -m "${TOLVARENT_DEMO_OUTPUT:-$root/demo-output}")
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

# Prints, one a line, the regular files that process $1 holds open for
# writing, past its standard streams. The program keeps its output files
# open from before the sweep to its end, so watching its descriptors finds
# them wherever its options put them.
files_open_for_writing() {
  local fd target flags
  for fd in /proc/"$1"/fd/*; do
    [ "${fd##*/}" -gt 2 ] 2>/dev/null || continue
    target=$(readlink "$fd" 2>/dev/null) || continue
    [[ $target == /* ]] && [ -f "$target" ] || continue
    flags=$(sed -n 's/^flags:[[:space:]]*//p' "/proc/$1/fdinfo/${fd##*/}" 2>/dev/null) || continue
    # The access mode is the low two bits of the octal flags: 1 or 2 writes.
    [ -n "$flags" ] && (((8#$flags & 3) != 0)) || continue
    echo "$target"
  done
}

# Prints the size and the first two lines of one file of this run.
show() {
  echo "== $(wc -l <"$1") lines in $1; the first two:"
  head -n 2 "$1"
}

tmp=$(mktemp -d)
# The run works in a folder beside the output folder, so that relative paths
# in the options land where they would in the output folder itself.
mkdir -p "$(dirname "$out")"
staging=$(mktemp -d "$out.run.XXXXXX")
trap 'stop_exchange_sim; rm -rf "$tmp" "$staging"' EXIT

[ -n "$prebuilt" ] || build_for "$port"
if ! start_exchange_sim "$sim" "$tmp/port" "$tmp/sim.err" --port "$port" --live 4; then
  if [ -n "$prebuilt" ] || ! start_exchange_sim "$sim" "$tmp/port" "$tmp/sim.err" --port 0 --live 4; then
    echo "demo: the exchange simulator cannot listen on port $port: $(cat "$tmp/sim.err")" >&2
    exit 1
  fi
  port=$(cat "$tmp/port")
  echo "demo: port ${TOLVARENT_DEMO_PORT:-29400} is busy; using $port instead, which rebuilds the program" >&2
  build_for "$port"
fi
export TOLVARENT_E2E_ORIGIN=$exchange_sim_origin

(cd "$staging" && exec -a tolvarent "$program" "$@") &
pid=$!
# Not `set -e` here: the program's status is reported below, whatever it is.
written=()
declare -A seen=()
# Files this script holds open itself, the program inherits: they are not
# the run's.
while IFS= read -r f; do seen[$f]=1; done < <(files_open_for_writing $$)
while kill -0 "$pid" 2>/dev/null; do
  while IFS= read -r f; do
    [ -n "${seen[$f]:-}" ] || written+=("$f")
    seen[$f]=1
  done < <(files_open_for_writing "$pid")
  sleep 0.02
done
status=0
wait "$pid" || status=$?
stop_exchange_sim

if ((${#written[@]})); then
  rm -rf "$out"
  mv "$staging" "$out"
  echo >&2
  echo "demo: the run used the exchange simulator at $exchange_sim_origin" >&2
  for f in "${written[@]}"; do
    [[ $f == "$staging"/* ]] && f=$out/${f#"$staging"/}
    echo
    show "$f"
  done
  echo
  echo "Next: ./report.sh $(realpath --relative-to=. "$out")/ summarises these results."
fi
if ((status != 0)); then echo "demo: tolvarent ended with status $status" >&2; fi
exit "$status"
