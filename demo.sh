#!/usr/bin/env bash
# Offline demo: runs a tolvarent sweep against the bundled exchange simulator
# on a loopback port and shows the files this run wrote. Any tolvarent
# options may follow; ./demo.sh -h lists them without building or starting
# anything.
#
# The program's exchange origin is fixed when it is built, so the simulator
# listens on one fixed port (29400, or TOLVARENT_DEMO_PORT) whenever that
# port is free: the program in build-demo/ is then rebuilt only when its
# sources or the port change. Results go to demo-output/, which the run's
# files replace once the program has written any (a help request or a wrong
# option leaves it as it was).
#
# With --days N the simulated market is swept N times, one simulated day
# apart (the simulator's --now and --seed K on day K, and the program's clock
# moved to match with faketime), each day into demo-output/dayK/: what the
# report's forward table needs. With --no-drift the simulator's prices are
# a martingale walk (its own option of that name): a market no setting can
# beat, for trying the report on data with no edge. With --market-move SD
# every instrument also takes one shared move an hour and one a day (the
# simulator's option of that name), so that results move together.
#
# Tests run it on binaries they have built: TOLVARENT_DEMO_PROGRAM (the
# program's test build, which takes the simulator's origin from
# TOLVARENT_E2E_ORIGIN) and TOLVARENT_DEMO_SIM, writing to
# TOLVARENT_DEMO_OUTPUT.
# Usage: ./demo.sh [--days N] [--no-drift] [--market-move SD] [tolvarent options]
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)

# The simulator's default clock, 2024-06-01T00:00:00Z: the first day's.
first_day_ms=1717200000000
day_ms=86400000
max_days=30

usage() {
  cat <<HELP
Usage: ./demo.sh [--days N] [--no-drift] [--market-move SD] [tolvarent options]

Runs a tolvarent sweep against the bundled exchange simulator, with no
network, into demo-output/ (emptied first): the result file sweep.jsonl and
the trade file trades.jsonl, then shows the first lines of every file the
run wrote. The first run builds the simulator and the program in build-demo/.

Demo options:
  --days N     N sweeps of the simulated market, one simulated day apart
               (1 to $max_days), into demo-output/day1/ ... dayN/; then
               ./report.sh --forward demo-output/ compares the days
  --no-drift   the simulator's prices without drift (a martingale walk per
               series), so that no setting has an edge
  --market-move SD
               the whole market moves together: every hour and every day one
               shared move of standard deviation SD (a fraction from 0 to
               0.05, e.g. 0.004) and mean 0, on top of each instrument's own
               walk: results that move together, for the report's
               calendar-time verdict
  -h, --help   this text; nothing is built or started

Environment:
  TOLVARENT_DEMO_PORT   the simulator's loopback port (default 29400)

tolvarent options (the demo adds -trades-out trades.jsonl; yours win):
HELP
  cat "$root/scripts/tolvarent-options.txt"
}

# Reads the demo's own options out of the command line, leaving the
# program's in args. Options are read as the program reads them: one or two
# dashes, a value after "=" or as the next argument, and reading stops at
# "--", a lone "-" or the first word that is not an option.
days=""
days_given=0
market_move=""
market_move_given=0
sim_args=()
args=()
help=0
argv=("$@")
i=0
while ((i < ${#argv[@]})); do
  a=${argv[i]}
  i=$((i + 1))
  case $a in
    --days | -days)
      ((i < ${#argv[@]})) || { echo "demo: $a needs a number of days" >&2; exit 2; }
      days=${argv[i]} days_given=1
      i=$((i + 1))
      continue
      ;;
    --days=* | -days=*)
      days=${a#*=} days_given=1
      continue
      ;;
    --no-drift | -no-drift)
      sim_args+=(--no-drift)
      continue
      ;;
    --market-move | -market-move)
      ((i < ${#argv[@]})) || { echo "demo: $a needs a standard deviation" >&2; exit 2; }
      market_move=${argv[i]} market_move_given=1
      i=$((i + 1))
      continue
      ;;
    --market-move=* | -market-move=*)
      market_move=${a#*=} market_move_given=1
      continue
      ;;
    -h | -help | --h | --help) help=1 ;;
    -out | --out | -trades-out | --trades-out | -shard | --shard | -shards | --shards | \
      -max-symbols | --max-symbols)
      args+=("$a")
      ((i < ${#argv[@]})) || continue
      a=${argv[i]}
      i=$((i + 1))
      ;;
    -- | - | [!-]* | '')
      args+=("${argv[@]:i-1}")
      break
      ;;
  esac
  args+=("$a")
done
if ((help)); then
  usage
  exit 0
fi
if ((days_given)); then
  if ! [[ $days =~ ^[0-9]{1,3}$ ]] || ((10#$days < 1 || 10#$days > max_days)); then
    echo "demo: --days takes a whole number from 1 to $max_days, got \"$days\"" >&2
    exit 2
  fi
  days=$((10#$days))
else
  days=0
fi
port=${TOLVARENT_DEMO_PORT:-29400}
if ! [[ $port =~ ^[0-9]{1,5}$ ]] || ((10#$port < 1 || 10#$port > 65535)); then
  echo "demo: TOLVARENT_DEMO_PORT takes a port number from 1 to 65535, got \"$port\"" >&2
  exit 2
fi
port=$((10#$port))
if ((market_move_given)); then
  # The simulator's own range, checked here so that a wrong value is named
  # before anything is built or started.
  if ! [[ $market_move =~ ^[0-9]{1,2}(\.[0-9]{1,12})?$ ]] ||
    ! awk -v v="$market_move" 'BEGIN { exit !(v + 0 <= 0.05) }'; then
    echo "demo: --market-move takes a standard deviation from 0 to 0.05, got \"$market_move\"" >&2
    exit 2
  fi
  sim_args+=(--market-move "$market_move")
fi
# The trade file by default; a -trades-out of the user's comes later and wins.
args=(-trades-out trades.jsonl "${args[@]}")

. "$root/scripts/exchange-sim.sh"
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

# Starts the simulator with ARGS on the demo's port, or, when that is taken
# and the program is the demo's own, on a free one with the program rebuilt
# for it. Exits when it cannot start.
start_sim() {
  if start_exchange_sim "$sim" "$tmp/port" "$tmp/sim.err" --port "$port" --live 4 "${sim_args[@]}" "$@"; then
    export TOLVARENT_E2E_ORIGIN=$exchange_sim_origin
    return 0
  fi
  if [ -n "$prebuilt" ] || ! start_exchange_sim "$sim" "$tmp/port" "$tmp/sim.err" --port 0 --live 4 "${sim_args[@]}" "$@"; then
    echo "demo: the exchange simulator cannot listen on port $port: $(cat "$tmp/sim.err")" >&2
    exit 1
  fi
  echo "demo: port $port is busy; using $(cat "$tmp/port") instead, which rebuilds the program" >&2
  port=$(cat "$tmp/port")
  build_for "$port"
  export TOLVARENT_E2E_ORIGIN=$exchange_sim_origin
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

# Runs the program once in folder $1 with the options, its summary on
# standard output, and sets status and written (the files it wrote).
run_program() {
  local f
  (cd "$1" && exec -a tolvarent "$program" "${args[@]}") &
  local pid=$!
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
}

tmp=$(mktemp -d)
# The run works in a folder beside the output folder, so that relative paths
# in the options land where they would in the output folder itself.
mkdir -p "$(dirname "$out")"
staging=$(mktemp -d "$out.run.XXXXXX")
trap 'stop_exchange_sim; rm -rf "$tmp" "$staging"' EXIT

if ((days > 0)); then
  # The program's clock is moved with faketime (its thread-safe library, as
  # the HTTP client may resolve names in a thread); the steady clock that
  # times its pauses and time limits stays real.
  "$root/scripts/packages.sh" faketime >&2
  [ -n "$prebuilt" ] || build_for "$port"
  for ((day = 1; day <= days; day++)); do
    now_ms=$((first_day_ms + (day - 1) * day_ms))
    clock=$(date -u -d "@$((now_ms / 1000))" '+%Y-%m-%d %H:%M:%S')
    # The simulator's walk depends on its seed, not its clock: a seed of its
    # own gives each day new prices.
    start_sim --now "$now_ms" --seed "$day"
    mkdir "$staging/day$day"
    status=0
    (cd "$staging/day$day" &&
      exec faketime -m --exclude-monotonic -f "@$clock" "$program" "${args[@]}") \
      >"$staging/day$day/summary.json" || status=$?
    stop_exchange_sim
    if ((status != 0)); then
      echo "demo: tolvarent ended with status $status on day $day" >&2
      exit "$status"
    fi
    lines=()
    for f in "$staging/day$day"/*.jsonl; do
      [ -f "$f" ] && lines+=("$(wc -l <"$f") lines in ${f##*/}")
    done
    counts=$(printf '%s, ' "${lines[@]}")
    echo "demo: day $day of $days, the market at ${clock/ /T}Z: ${counts%, }"
  done
  rm -rf "$out"
  mv "$staging" "$out"
  echo
  echo "Next: ./report.sh --forward $(realpath --relative-to=. "$out")/ compares the days."
  exit 0
fi

[ -n "$prebuilt" ] || build_for "$port"
start_sim
# Not `set -e` here: the program's status is reported below, whatever it is.
run_program "$staging"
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
