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
# Environment: RUNS (default 365), INSTRUMENTS (default 250), CPUS (a
# taskset list such as 0,1: every step runs on those cores only).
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

pin=()
if [ -n "${CPUS:-}" ]; then
  pin=(taskset -c "$CPUS")
fi

# Runs a command under /usr/bin/time; prints "seconds peak_MB".
measure() {
  local log=$work/time.log
  /usr/bin/time -v -o "$log" "${pin[@]}" "$@" >"$work/out.log" 2>&1 || {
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
year=$(measure "$root/report.sh" --store "$work/year" -o "$work/year.html")
row "report over the year, no options" "$year" "the same, without the CSV, forward table and verdict"
one=$(measure "$root/report.sh" --store "$work/one" -o "$work/one.html")
row "report over the one-run store" "$one" "$(grep -o '[0-9,]* result rows' "$work/out.log" | head -1)"
# The leaderboard's columns per setting in one query over the manifest's
# result files: the yardstick of the report's own work. Prints its seconds
# (the query alone, not Python's start) and its rows.
query=$("${pin[@]}" "$python" - "$work/year" <<'PY'
import csv, os, sys, time
import duckdb
store = sys.argv[1]
with open(os.path.join(store, "manifest.csv")) as f:
    files = [os.path.join(store, line["file"]) for line in csv.DictReader(f) if line["table"] == "results"]
con = duckdb.connect()
start = time.perf_counter()
rows = con.execute("""
    SELECT strategy, interval, threshold, count(*) AS rows, count_if(trades > 0) AS traded,
           sum(trades) AS trades, sum(wins) / sum(trades) AS win_rate,
           avg(realized_roi_pct) AS mean_roi, median(realized_roi_pct) AS median_roi,
           avg((realized_roi_pct > 0)::INT) AS positive, avg(max_drawdown_pct) AS mean_dd
    FROM read_parquet(?)
    WHERE NOT repeat AND strategy <> '' AND error IS NULL
    GROUP BY ALL ORDER BY mean_roi DESC""", [files]).fetchall()
print(f"{time.perf_counter() - start:.2f} {len(rows)}")
PY
)
read -r query_s settings <<<"$query"
echo "| one query: the leaderboard over the year's files | $query_s | - | $settings settings |"
read -r year_s _ <<<"$year"
read -r one_s _ <<<"$one"
ratio=$(awk -v y="$year_s" -v o="$one_s" -v q="$query_s" 'BEGIN {printf "%.1f", (y - o) / q}')
store_bytes=$(du -sb "$work/year" | cut -f1)
one_bytes=$(du -sb "$work/one" | cut -f1)
echo
echo "One run: JSON lines $((json_bytes / 1000)) kB, in the store $((one_bytes / 1000)) kB."
echo "A year: store $((store_bytes / 1000000)) MB; the same $runs runs as JSON lines" \
     "would be about $((json_bytes * runs / 1000000)) MB ($runs x one run)."
echo "The report's own work on the year (its time less that over one run) is $ratio times" \
     "the one query${CPUS:+ (on cores $CPUS)}."
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
