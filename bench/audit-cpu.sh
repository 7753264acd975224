#!/usr/bin/env bash
# Whole-process CPU cost of tolvarent-audit on a full archive: the bundled
# exchange simulator's replies to every candle request of a sweep (its
# instrument list's live USDT swaps at the seven bar sizes) are recorded as
# an archive in the relay's format with each instrument's funding-rate
# history (as the relay's stop.sh adds it), then the audit runs on it under
# /usr/bin/time, and its user + system CPU time is printed for each run and
# as the median. Reading the archive, every rule set, the data-quality pass,
# the random entries (K schedules per series and setting), the funding set and writing every
# file are counted.
#
# It builds exchange-sim and tolvarent-audit in BUILD_DIR, starts the
# simulator on a free port and stops it by PID once the archive is made.
#
# Usage: bench/audit-cpu.sh [--build DIR] [--live N] [--runs N] [--random-entries K] [--no-build]
#   --build DIR  build directory (default: build-bench)
#   --live N     live instruments the simulator lists, one of them twice:
#                the archive holds N x 7 candle replies and the audit, as the
#                program, sweeps (N + 1) x 7 series (default: 249, so 250 x 7)
#   --runs N     audits to run (default: 5)
#   --random-entries K
#                the audit's schedules of random entries (default: its own, 100)
#   --no-build   use the binaries already in DIR as they are
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/exchange-sim.sh"

build=$root/build-bench
live=249
runs=5
random_entries=100
do_build=1
while (($#)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --live) live=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --random-entries) random_entries=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    *) echo "$0: unknown argument \"$1\" (usage: $0 [--build DIR] [--live N] [--runs N] [--random-entries K] [--no-build])" >&2; exit 2 ;;
  esac
done

if ((do_build)); then
  "$root/scripts/packages.sh" time curl jq
  TOLVARENT_TARGETS="tolvarent-audit tolvarent-archive exchange-sim" "$root/scripts/setup.sh" "$build" >&2
fi
build=$(cd "$build" && pwd)

work=$(mktemp -d)
trap 'stop_exchange_sim; rm -rf "$work"' EXIT

start_exchange_sim "$build/bin/exchange-sim" "$work/port" "$work/sim.err" --port 0 --live "$live" || {
  echo "exchange-sim did not start: $(cat "$work/sim.err")" >&2
  exit 1
}
list='/api/v5/public/instruments?instType=SWAP'
curl -sf "$exchange_sim_origin$list" >"$work/list.json"
{
  echo "$list"
  jq -r '.data[] | select(.state == "live" and .settleCcy == "USDT" and (.instId | endswith("-USDT-SWAP")))
         | .instId' "$work/list.json" | sort -u | while read -r inst; do
    for bar in 1m 3m 5m 15m 30m 1H 2H; do
      echo "/api/v5/market/candles?instId=$inst&bar=$bar&limit=300"
    done
    echo "/api/v5/public/funding-rate-history?instId=$inst&limit=100"
  done
} | record_archive "$build/bin/tolvarent-archive" "$exchange_sim_origin" "$work/archive" || {
  echo "cannot record the archive" >&2
  exit 1
}
stop_exchange_sim
series=$(grep -c '"request":"/api/v5/market/candles?' "$work/archive/manifest.jsonl")
echo "archive: $series candle replies, $(du -sh "$work/archive" | cut -f1)"

cpu=()
for run in $(seq "$runs"); do
  /usr/bin/time -f '%U %S %M' -o "$work/cpu" "$build/bin/tolvarent-audit" "$work/archive" -out "$work/out" \
    -random-entries "$random_entries" 2>"$work/audit.err" || {
    echo "the audit failed: $(cat "$work/audit.err")" >&2
    exit 1
  }
  read -r user sys rss <"$work/cpu"
  total=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  echo "run $run: CPU ${user}s user + ${sys}s system = ${total}s, peak memory $((rss / 1024)) MiB," \
    "$(wc -l <"$work/out/as_specified.jsonl") result lines per rule set; $(cat "$work/out/notes.txt")"
  cpu+=("$total")
done
median=$(printf '%s\n' "${cpu[@]}" | sort -g |
  awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
echo "median of $runs: ${median}s CPU for $series candle replies, $random_entries random schedules per setting"
