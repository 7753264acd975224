#!/usr/bin/env bash
# The report's audit section over a real tolvarent-audit folder:
# 1. The program runs against the simulator (wide bars, so that candles
#    reach a take-profit level and the stop at once; gaps, duplicate open
#    times and flat bars; one failed download), its requests are recorded as
#    an archive, and tolvarent-audit runs on that archive.
# 2. `./report.sh --audit DIR --stats-json F` over the program's files: the
#    audit object holds every rule set (the funding set too, its histories
#    recorded as the relay records them), the program's rules against themselves at a rank
#    correlation of 1, as_specified's board equal to the report's own,
#    stop_first never above the program's rules for the settings followed,
#    shares within [0, 1], and the data-quality counts equal to the sums of
#    data_quality.jsonl's lines, per bar size and in all.
# 3. A data-quality line spoilt: the report stops with its file and line and
#    writes nothing.
# 4. The report's lines of another sweep (an instrument fewer): refused,
#    naming the audit's file and the report's.
# Environment (set by CTest): TOLVARENT_E2E_BIN, EXCHANGE_SIM_BIN,
# TOLVARENT_AUDIT_BIN.
# shellcheck source-path=SCRIPTDIR source=../support/lib.sh
source "$(dirname "$0")/../support/lib.sh"
: "${TOLVARENT_AUDIT_BIN:?}" "${TOLVARENT_ARCHIVE_BIN:?}"
"$repo/scripts/packages.sh" curl jq >/dev/null

# 1. A sweep, its archive and its audit.
start_sim --log --seed 3 --live 3 --wide-bars 6 --gaps 2 --duplicates 1 --flat-bars 2 \
  --fault ETH-USDT-SWAP@15m=fewrows
mkdir -p "$work/live"
(cd "$work/live" && "$TOLVARENT_E2E_BIN" -out sweep.jsonl -trades-out trades.jsonl >summary.json) ||
  fail "the program failed"
# The program's requests, and the funding-rate history of each instrument
# swept, as the relay's stop.sh adds it.
{
  sed -n 's/^GET \([^ ]*\) -> .*/\1/p' "$work/sim.err" | sort -u
  jq -r '.inst_id' "$work/live/sweep.jsonl" | sort -u | sed 's|.*|/api/v5/public/funding-rate-history?instId=&\&limit=100|'
} | record_archive "$TOLVARENT_ARCHIVE_BIN" "$TOLVARENT_E2E_ORIGIN" "$work/archive" || fail "cannot record the archive"
stop_pid "$sim_pid"
"$TOLVARENT_AUDIT_BIN" "$work/archive" -out "$work/audit" || fail "the audit failed"
[ -s "$work/audit/with_funding.jsonl" ] || fail "no funding set: $(cat "$work/audit/notes.txt")"
step "a sweep audited"

# 2. The report's audit object.
"$repo/report.sh" -o "$work/report.html" --stats-json "$work/verdict.json" --csv "$work/board.csv" \
  --audit "$work/audit" \
  "$work/live/sweep.jsonl" "$work/live/trades.jsonl" >"$work/report.out" 2>"$work/report.err" ||
  fail "the report failed: $(cat "$work/report.err")"
grep -q '^audit ' "$work/report.out" || fail "no audit section printed: $(head -c 600 "$work/report.out")"
grep -q '<section id="audit">' "$work/report.html" || fail "no audit section on the page"
jq -e '.audit.rule_sets | keys_unsorted == ["as_specified", "stop_first", "closed_candles",
                                          "stop_first_closed_candles", "linear_short", "with_funding"]' \
  "$work/verdict.json" >/dev/null ||
  fail "rule sets: $(jq -c '.audit.rule_sets | keys_unsorted' "$work/verdict.json")"
failed=$(grep -c '"error":' "$work/live/sweep.jsonl")
# The report's own leaderboard: the CSV's first line (rank 1), 4 decimals.
top=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "mean_realized_roi_pct") c = i }
               NR == 2 { print $c }' "$work/board.csv")
jq -e --argjson failed "$failed" --argjson settings "$settings_per_instrument" --argjson top "$top" \
  '.audit.rule_sets.as_specified.rank_correlation == 1
       and .audit.rule_sets.as_specified.settings_compared == $settings
       and .audit.rule_sets.as_specified.rows == .rows
       and ((.audit.rule_sets.as_specified.top[0].mean_roi_pct - $top) | length) < 0.00006
       and .audit.rule_sets.as_specified.failed == $failed and $failed > 0' "$work/verdict.json" >/dev/null ||
  fail "as_specified is not the program's run: $(jq -c '.audit.rule_sets.as_specified | del(.top)' "$work/verdict.json")"
jq -e '[.audit.rule_sets[].rank_correlation] | all(. != null and . >= -1 and . <= 1)' \
  "$work/verdict.json" >/dev/null || fail "rank correlations: $(jq -c '[.audit.rule_sets[].rank_correlation]' "$work/verdict.json")"
jq -e '.audit.moves | length == 5 and all(.mean_roi_pct.stop_first <= .mean_roi_pct.as_specified)' \
  "$work/verdict.json" >/dev/null || fail "stop_first credits more: $(jq -c .audit.moves "$work/verdict.json")"
jq -e '[.audit.quality[] | (.ambiguous_share, .ambiguous_close_share, .forming_close_share)]
       | all(. == null or (. >= 0 and . <= 1))' "$work/verdict.json" >/dev/null ||
  fail "shares outside [0, 1]: $(jq -c .audit.quality "$work/verdict.json")"
step "the audit object: as_specified is the program's run, correlations and shares in range"

# Each bar size's counts and the totals, against data_quality.jsonl summed here;
# no implausible setting in the simulator's market.
# shellcheck disable=SC2016  # jq's variables
jq -e -n --slurpfile got "$work/verdict.json" --slurpfile lines "$work/audit/data_quality.jsonl" '
  def totals: . as $l
    | {series: length, failed: (map(select(.error)) | length),
       forming_last: (map(select(.forming_last)) | length)}
    + (reduce ("candles", "gaps", "duplicates", "flat_bars", "zero_volume_bars", "ambiguous_bars",
               "trades", "ambiguous_closes", "forming_closes", "impossible_bars", "bad_volumes",
               "beyond_limit") as $k ({}; .[$k] = ($l | map(.[$k]) | add)));
  ($lines | group_by(.interval) | map({key: .[0].interval, value: totals}) | from_entries) as $want
  | ($lines | totals) as $all
  | ($got[0].audit.quality | with_entries(.value |= del(.ambiguous_share, .ambiguous_close_share,
                                                       .forming_close_share, .flat_share,
                                                       .zero_volume_share, .implausible))) as $have
  | ($have | del(.all)) == $want and $have.all == $all and $all.ambiguous_bars > 0
    and ([$got[0].audit.quality[].implausible] | all(. == 0))
    and $all.gaps > 0 and $all.duplicates > 0 and $all.zero_volume_bars > 0
    and $got[0].audit.quality.all.ambiguous_share == ($all.ambiguous_bars / $all.candles)' \
  >/dev/null || fail "data quality: $(jq -c .audit.quality "$work/verdict.json")"
step "the data-quality counts: the sums of data_quality.jsonl, per bar size and in all"

# 3. A spoilt line of the real file.
cp -r "$work/audit" "$work/spoilt"
candles=$(sed -n '3s/.*"candles":\([0-9]*\).*/\1/p' "$work/audit/data_quality.jsonl")
sed -i '3s/"candles":\([0-9]*\)/"candles":"\1"/' "$work/spoilt/data_quality.jsonl"
if "$repo/report.sh" -o "$work/spoilt.html" --audit "$work/spoilt" "$work/live/sweep.jsonl" \
  >"$work/spoilt.out" 2>"$work/spoilt.err"; then
  fail "a spoilt data-quality line was reported on"
fi
grep -qxF "report: $work/spoilt/data_quality.jsonl:3: \"candles\" must be a whole number, not \"$candles\"" \
  "$work/spoilt.err" || fail "spoilt line: $(cat "$work/spoilt.err")"
[ ! -e "$work/spoilt.html" ] || fail "a page was written for a refused audit"
step "a spoilt data-quality line refused with its file and line"

# 4. The audit beside the lines of another sweep: one instrument fewer.
first=$(head -n 1 "$work/live/sweep.jsonl" | jq -r .inst_id)
grep -vF "\"inst_id\":\"$first\"" "$work/live/sweep.jsonl" >"$work/fewer.jsonl"
if "$repo/report.sh" -o "$work/fewer.html" --audit "$work/audit" "$work/fewer.jsonl" \
  >"$work/fewer.out" 2>"$work/fewer.err"; then
  fail "an audit of another sweep was reported on"
fi
grep -qF "report: $work/audit/as_specified.jsonl: not the sweep of the report's lines ($work/fewer.jsonl): " \
  "$work/fewer.err" && grep -qF "only in the audit: $first" "$work/fewer.err" ||
  fail "another sweep: $(cat "$work/fewer.err")"
[ ! -e "$work/fewer.html" ] || fail "a page was written beside an audit of another sweep"
step "an audit beside the lines of another sweep refused, naming both"
step "passed"
