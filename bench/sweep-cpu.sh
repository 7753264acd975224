#!/usr/bin/env bash
# Whole-process CPU cost of tolvarent per candle download: runs full sweeps
# against the bundled exchange simulator under /usr/bin/time and prints the
# program's user + system CPU time divided by its number of downloads, for
# each run and as the median. The simulator's own CPU is not counted; the
# 80 ms pauses cost wall time only.
#
# It builds exchange-sim and tolvarent-e2e (the program's test build, which
# takes the simulator's origin from TOLVARENT_E2E_ORIGIN) in BUILD_DIR, starts
# the simulator on a free port and stops it by PID at the end.
#
# Usage: bench/sweep-cpu.sh [--build DIR] [--live N] [--runs N] [--no-build]
#   --build DIR  build directory (default: build-bench)
#   --live N     live instruments the simulator lists; the sweep downloads
#                (N + 1) x 7 series (default: 49, so 350 downloads)
#   --runs N     sweeps to run (default: 5)
#   --no-build   use the binaries already in DIR as they are
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/exchange-sim.sh"

build=$root/build-bench
live=49
runs=5
do_build=1
while (($#)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --live) live=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    *) echo "$0: unknown argument \"$1\" (usage: $0 [--build DIR] [--live N] [--runs N] [--no-build])" >&2; exit 2 ;;
  esac
done

if ((do_build)); then
  "$root/scripts/packages.sh" time
  TOLVARENT_TARGETS="tolvarent-e2e exchange-sim" "$root/scripts/setup.sh" "$build" >&2
fi
build=$(cd "$build" && pwd)
program=$build/bin/tolvarent-e2e
exchange=$build/bin/exchange-sim

work=$(mktemp -d)
trap 'stop_exchange_sim; rm -rf "$work"' EXIT

start_exchange_sim "$exchange" "$work/port" "$work/sim.err" --port 0 --live "$live" || {
  echo "exchange-sim did not start: $(cat "$work/sim.err")" >&2
  exit 1
}
export TOLVARENT_E2E_ORIGIN=$exchange_sim_origin

# Reads one integer member of the summary.
member() { sed -n "s/^  \"$1\": \\([0-9]*\\),\$/\\1/p" "$work/summary.json"; }

per_download=()
for run in $(seq "$runs"); do
  (cd "$work" && /usr/bin/time -f '%U %S' -o cpu "$program" \
    -out sweep.jsonl -trades-out trades.jsonl >summary.json)
  symbols=$(member symbols)
  failed=$(member failed)
  if [ -z "$symbols" ] || [ "$symbols" -eq 0 ] || [ "$failed" != 0 ]; then
    echo "run $run: unusable sweep (symbols=${symbols:-?}, failed=${failed:-?})" >&2
    exit 1
  fi
  downloads=$((symbols * 7))
  read -r user sys <"$work/cpu"
  ms=$(awk -v u="$user" -v s="$sys" -v n="$downloads" 'BEGIN { printf "%.3f", (u + s) * 1000 / n }')
  echo "run $run: $downloads downloads, CPU ${user}s user + ${sys}s system, $ms ms per download"
  per_download+=("$ms")
done

median=$(printf '%s\n' "${per_download[@]}" | sort -g |
  awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
echo "median of $runs: $median ms CPU per download"
