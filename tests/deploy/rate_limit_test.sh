#!/usr/bin/env bash
# Shard counts against the exchange's rate limit, with the real program and
# the simulator standing in for a far exchange (20 ms away):
# 1. Within the limit: 2 shards under the exchange's 40 requests per 2 s get
#    no refusal at all, so no "50011" row. This holds by construction: each
#    shard waits 20 ms for a reply and 80 ms after it, so it sends at most 20
#    requests in any 2 s.
# 2. Above it: 6 shards get refusals, and downloads that fail for good with
#    "50011" rows. Same rate (20 requests a second) over 10 s windows: the
#    refusals then last longer than the program's retry pauses (0.5 + 1.0 s),
#    so failed downloads are certain, where 2 s windows make them rare
#    (docs/scale-out.md).
source "$(dirname "$0")/../support/lib.sh"

# Runs SHARDS shards side by side into $work/NAME-<shard>.jsonl against the
# simulator started with ARGS, then stops it and counts.
sweep() { # NAME SHARDS ARGS...
  local name=$1 shards=$2 pids=() k
  shift 2
  start_sim --log "$@"
  for ((k = 0; k < shards; k++)); do
    (cd "$work" && exec "$TOLVARENT_E2E_BIN" -shards "$shards" -shard "$k" -out "$name-$k.jsonl" >/dev/null) &
    pids+=($!)
  done
  for k in "${pids[@]}"; do wait "$k" || fail "$name: a shard ended with status $?"; done
  stop_pid "$sim_pid" # its log is complete once it has ended
  rows=$(cat "$work/$name"-*.jsonl | wc -l)
  errors=$(cat "$work/$name"-*.jsonl | grep -c '"error":"okx code=50011 msg=Too Many Requests"')
  refused=$(grep -c ' -> 429 ' "$work/sim.err")
  step "$name: $shards shards, $rows rows, $refused requests refused, $errors rows with 50011"
}

sweep within 2 --live 11 --latency 20 --rate-limit 40/2
((rows == 84 * 16)) || fail "within: $rows rows, expected $((84 * 16))"
((refused == 0 && errors == 0)) || fail "within the limit: $refused refused, $errors rows with 50011"

sweep above 6 --live 34 --latency 20 --rate-limit 200/10
((refused > 0)) || fail "above the limit: no request was refused"
((errors > 0)) || fail "above the limit: $refused requests refused, but every download got through"
((rows == 245 * 16 - errors * 15)) || fail "above: $rows rows for $errors failed downloads"
