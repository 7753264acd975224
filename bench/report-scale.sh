#!/usr/bin/env bash
# Measures the report's history store at a year's scale, with data from
# the report's generator (python3 -m sweep_report.synth): the ingest of one full-sweep run (JSON lines
# of 250 instruments: ~28 k result rows, ~75 k trades), the report over a
# year of such runs (365 runs, ~10 M rows, ~28 M trades), the report of the
# latest run alone, and the store's size against the JSON lines. Times are
# wall clock, memory is the peak resident set (/usr/bin/time -v). Prints a
# Markdown table, and the load average, as the machine may be shared.
#
# Usage: bench/report-scale.sh [WORK_DIR]   (default: a temporary folder,
#        removed at the end; a WORK_DIR is kept, and a year already stored
#        there is reused)
# Environment: RUNS (default 365), INSTRUMENTS (default 250).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python=$("$root/scripts/python-env.sh")
"$root/scripts/packages.sh" time
runs=${RUNS:-365}
instruments=${INSTRUMENTS:-250}
if [ $# -ge 1 ]; then
  work=$1
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/tolvarent-report-scale.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
export PYTHONPATH=$root/tools/report${PYTHONPATH:+:$PYTHONPATH}
generate=("$python" -m sweep_report.synth --instruments-per-run "$instruments"
          --max-trades 7 --shards 4)

# Runs a command under /usr/bin/time; prints "seconds peak_MB".
measure() {
  local log=$work/time.log
  /usr/bin/time -v -o "$log" "$@" >"$work/out.log" 2>&1 || {
    cat "$work/out.log" >&2
    return 1
  }
  awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0
                for (i = 1; i <= n; i++) s = s * 60 + t[i]}
              /Maximum resident set size/ {kb = $2}
              END {printf "%.1f %.0f\n", s, kb / 1024}' "$log"
}

row() {  # what, "seconds peak_MB", note
  read -r seconds peak <<<"$2"
  echo "| $1 | $seconds | $peak | $3 |"
}

echo "generating one run as JSON lines and $runs runs in a store, in $work" >&2
"${generate[@]}" --runs 1 -o "$work/sweep.jsonl" --trades-out "$work/trades.jsonl"
# A year kept from before the store had its manifest is made again.
if [ ! -f "$work/year/.complete-$runs-$instruments" ] || [ ! -f "$work/year/manifest.csv" ]; then
  rm -rf "$work/year"
  "${generate[@]}" --runs "$runs" --store "$work/year"
  touch "$work/year/.complete-$runs-$instruments"
fi
lines=$(wc -l <"$work/sweep.jsonl")
trades=$(wc -l <"$work/trades.jsonl")
json_bytes=$(($(stat -c %s "$work/sweep.jsonl") + $(stat -c %s "$work/trades.jsonl")))

echo "| step | wall s | peak RSS MB | note |"
echo "|---|---|---|---|"
rm -rf "$work/one"
row "ingest one run" "$(measure "$root/report.sh" --ingest "$work/sweep.jsonl" "$work/trades.jsonl" \
  --store "$work/one")" "$lines result lines, $trades trades"
row "ingest it again" "$(measure "$root/report.sh" --ingest "$work/sweep.jsonl" "$work/trades.jsonl" \
  --store "$work/one")" "$(grep -o "[0-9,]* result lines and [0-9,]* trades added" "$work/out.log")"
row "report over the year" "$(measure "$root/report.sh" --store "$work/year" -o "$work/year.html" \
  --csv "$work/year.csv" --forward --stats-json "$work/year.json")" \
  "$(grep -o '[0-9,]* result rows' "$work/out.log" | head -1), $(grep -o '[0-9,]* trades\.' "$work/out.log" | head -1)"
row "report of the latest run" "$(measure "$root/report.sh" --store "$work/year" --run latest \
  -o "$work/latest.html")" "$(grep -o '[0-9,]* result rows' "$work/out.log" | head -1)"
store_bytes=$(du -sb "$work/year" | cut -f1)
one_bytes=$(du -sb "$work/one" | cut -f1)
echo
echo "One run: JSON lines $((json_bytes / 1000)) kB, in the store $((one_bytes / 1000)) kB."
echo "A year: store $((store_bytes / 1000000)) MB; the same $runs runs as JSON lines" \
     "would be about $((json_bytes * runs / 1000000)) MB ($runs x one run)."
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
