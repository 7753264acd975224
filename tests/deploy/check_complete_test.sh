#!/usr/bin/env bash
# deploy/check-complete.sh against small run directories: a complete one,
# then one fault at a time, each of which must be reported.
# Not -e: the tests run commands that must fail and check their statuses
# themselves; a failed check ends the test through its own message.
set -uo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/deploy/check-complete.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvarent-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

# A summary in the program's indented form.
summary() { # FILE SHARD SHARDS COMBOS FAILED TRADES
  printf '{\n  "run_at": "2026-01-02T03:04:05Z",\n  "host": "node1",\n  "shard": %s,\n  "shards": %s,\n  "symbols": 2,\n  "combos": %s,\n  "failed": %s,\n  "trades": %s,\n  "wins": 0,\n  "losses": 0,\n  "realized_roi_pct": -0,\n  "output": "x"\n}\n' \
    "$2" "$3" "$4" "$5" "$6" >"$1"
}
lines() { # FILE N
  : >"$1"
  for ((i = 0; i < $2; i++)); do echo "{\"n\":$i}" >>"$1"; done
}

# Two shards: shard 0 with 32 combinations, 1 failed download and 5 trades;
# shard 1 with an empty share of the list.
complete_dir() {
  rm -rf "$work/run" && mkdir "$work/run"
  summary "$work/run/summary-0.json" 0 2 32 1 5
  lines "$work/run/sweep-0.jsonl" 33
  lines "$work/run/trades-0.jsonl" 5
  summary "$work/run/summary-1.json" 1 2 0 0 0
  : >"$work/run/sweep-1.jsonl"
  : >"$work/run/trades-1.jsonl"
}

expect() { # NAME MUTATION STATUS MESSAGE [SHARDS]
  complete_dir
  eval "$2"
  local out status
  out=$("$check" "$work/run" "${5:-2}" 2>&1)
  status=$?
  if [ "$status" -ne "$3" ] || [[ $out != *"$4"* ]]; then
    echo "FAIL $1: status $status, output:"$'\n'"$out"$'\n'"expected status $3 and: $4" >&2
    failures=$((failures + 1))
  fi
}

r=$work/run
expect "complete" ":" 0 "complete, 2 shards, 33 result rows (1 failed downloads), 5 trades"
expect "no summary" "rm $r/summary-1.json" 1 \
  "shard 1: summary-1.json is missing (the shard did not end with status 0)"
expect "a row lost" "lines $r/sweep-0.jsonl 32" 1 \
  "shard 0: sweep-0.jsonl has 32 lines, the summary gives 33 (32 combinations + 1 failed downloads)"
expect "a trade too many" "lines $r/trades-0.jsonl 6" 1 \
  "shard 0: trades-0.jsonl has 6 lines, the summary gives 5 (trades)"
expect "partial last line" "lines $r/sweep-0.jsonl 32; printf '{\"n\":' >>$r/sweep-0.jsonl" 1 \
  "shard 0: sweep-0.jsonl ends in a partial line"
expect "no result file" "rm $r/sweep-1.jsonl" 1 "shard 1: sweep-1.jsonl is missing"
expect "no trade file" "rm $r/trades-0.jsonl" 1 "shard 0: trades-0.jsonl is missing"
expect "summary of another shard" "summary $r/summary-1.json 0 2 0 0 0" 1 \
  "shard 1: summary-1.json is of shard 0 of 2, not 1 of 2"
expect "summary of another shard count" "" 1 \
  "shard 0: summary-0.json is of shard 0 of 2, not 0 of 3" 3
expect "cut summary" "head -c 60 $r/summary-0.json >$r/cut && mv $r/cut $r/summary-0.json" 1 \
  "shard 0: summary-0.json is not a run summary"
expect "a shard beyond the count" "summary $r/summary-2.json 2 3 0 0 0" 1 \
  "summary-2.json does not belong to a sweep of 2 shards"
expect "problems counted" "rm $r/summary-0.json $r/summary-1.json" 1 "INCOMPLETE, 2 problem(s)"
expect "no shards" ":" 2 "check-complete.sh: SHARDS must be a whole number from 1, got \"0\" (usage: " 0
expect "shards not a number" ":" 2 "check-complete.sh: SHARDS must be a whole number from 1, got \"x\" (usage: " x

# --missing: the shards that are not complete, one a line, and nothing else
# on standard output. MUTATION | STATUS | OUTPUT
missing_cases=(
  ":|0|"
  "rm $r/summary-1.json|1|1"
  "lines $r/sweep-0.jsonl 32; rm $r/summary-1.json|1|0 1"
  "summary $r/summary-2.json 2 3 0 0 0|1|"
)
for c in "${missing_cases[@]}"; do
  IFS='|' read -r mutation want_status want <<<"$c"
  complete_dir
  eval "$mutation"
  status=0
  out=$("$check" --missing "$r" 2 2>/dev/null) || status=$?
  if [ "$status" -ne "$want_status" ] || [ "${out//$'\n'/ }" != "$want" ]; then
    echo "FAIL --missing after \"$mutation\": status $status, output \"$out\"; expected $want_status and \"$want\"" >&2
    failures=$((failures + 1))
  fi
done

((failures == 0)) || exit 1
echo "check-complete: all cases as expected"
