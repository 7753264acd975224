#!/usr/bin/env bash
# Offline demo: starts the bundled exchange simulator on a free loopback
# port, builds tolvarent pointed at it, runs a sweep with a trade file, shows
# the results and stops the simulator. Needs no network beyond the package
# installation on a first run.
# Usage: ./demo.sh [extra tolvarent options]
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
out="$root/demo-output"
mkdir -p "$out"

TOLVARENT_TARGETS="exchange-sim" "$root/scripts/setup.sh" "$root/build" >&2

rm -f "$out/port"
"$root/build/tools/exchange-sim/exchange-sim" --port 0 --port-file "$out/port" --live 4 >/dev/null &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$out/port" ] && break; sleep 0.1; done
port=$(cat "$out/port")
echo "exchange simulator on http://127.0.0.1:$port" >&2

TOLVARENT_TARGETS="tolvarent" "$root/scripts/setup.sh" "$root/build-demo" \
  -DTOLVARENT_OKX_ORIGIN="http://127.0.0.1:$port" -DTOLVARENT_BENCHMARKS=OFF >&2

cd "$out"
"$root/build-demo/tools/tolvarent/main/tolvarent" -out sweep.jsonl -trades-out trades.jsonl "$@"
echo
echo "== $(wc -l < sweep.jsonl) lines in $out/sweep.jsonl; the first two:"
head -n 2 sweep.jsonl
echo "== $(wc -l < trades.jsonl) lines in $out/trades.jsonl; the first two:"
head -n 2 trades.jsonl
