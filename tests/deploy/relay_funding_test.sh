#!/usr/bin/env bash
# The funding-rate histories stop.sh archives, end to end:
# 1. A sweep through the relay, then stop.sh: its funding settings refused
#    when they are not a pace (a spoilt record of the exchange too, nothing
#    written); then the manifest lists one
#    funding-rate history per instrument swept, each the exchange's reply to
#    that request, byte for byte; run again, stop.sh fetches nothing more.
# 2. `exchange-sim --replay` of the archive serves the same replies.
# 3. tolvarent-audit reads them back: the with_funding set beside the
#    program's, its trades the program's but for the funding, and its note.
# 4. An exchange that is gone when stop.sh runs: each history said to have
#    failed, the candles archived all the same, and the audit leaves the
#    funding set out, saying so.
# shellcheck source-path=SCRIPTDIR source=../support/lib.sh
source "$(dirname "$0")/../support/lib.sh"
# shellcheck source=relay_lib.sh
source "$(dirname "$0")/relay_lib.sh"
export RELAY_FUNDING_RATE=20/1
: "${TOLVARENT_AUDIT_BIN:?}"

live=3
start_sim --log --live "$live"
sim_origin=$TOLVARENT_E2E_ORIGIN
archive=$work/archive
manifest=$archive/manifest.jsonl
start_relay "$archive"
(cd "$work" && TOLVARENT_E2E_ORIGIN="http://127.0.0.1:$relay_port" "$TOLVARENT_E2E_BIN" \
  -out sweep.jsonl -trades-out trades.jsonl >summary.json) || fail "the sweep through the relay failed"
# Settings that are not a pace, and an exchange file that names no exchange:
# refused before the relay is stopped, the archive as it was.
for rate in 10 0/1 1/0 x/2 "10/2; rm -rf /" 1234567/1; do
  status=0
  RELAY_FUNDING_RATE=$rate "$repo/deploy/relay/stop.sh" "$archive" 2>"$work/err" || status=$?
  [ "$status" -eq 2 ] && grep -qF "RELAY_FUNDING_RATE: expected N/SECONDS or 0, got \"$rate\"" "$work/err" ||
    fail "RELAY_FUNDING_RATE=$rate: status $status, $(cat "$work/err")"
  kill -0 "$relay_pid" 2>/dev/null || fail "RELAY_FUNDING_RATE=$rate: the relay was stopped"
done
cp "$archive/.relay/upstream" "$work/upstream"
printf 'http\tevil.example;\t80\t/x\n' >"$archive/.relay/upstream"
status=0
"$repo/deploy/relay/stop.sh" "$archive" 2>"$work/err" || status=$?
[ "$status" -eq 2 ] && grep -qF "upstream does not name an exchange" "$work/err" ||
  fail "a spoilt upstream file: status $status, $(cat "$work/err")"
[ -e "$manifest" ] && fail "a manifest written with a spoilt upstream file"
cp "$work/upstream" "$archive/.relay/upstream"
# That stop did stop the relay; the one below completes its work.
stop_relay "$archive" >"$work/stop.out"
grep -qF "fetched the funding-rate history of $live instruments; 0 failed" "$work/stop.out" ||
  fail "stop.sh: $(cat "$work/stop.out")"
jq -r 'select(.file | startswith("funding/")) | "\(.file)\t\(.request)"' "$manifest" >"$work/funding"
[ "$(wc -l <"$work/funding")" -eq "$live" ] || fail "funding in the manifest: $(cat "$work/funding")"
swept=$(jq -r '.inst_id' "$work/sweep.jsonl" | LC_ALL=C sort -u)
[ "$(cut -f1 "$work/funding" | sed 's|^funding/||; s|\.json$||')" = "$swept" ] ||
  fail "funding of other instruments than the sweep's: $(cat "$work/funding")"
while IFS=$'\t' read -r file request; do
  inst=${file#funding/}
  [ "$request" = "/api/v5/public/funding-rate-history?instId=${inst%.json}&limit=100" ] ||
    fail "$file was fetched by $request"
  curl -sS "$sim_origin$request" | cmp -s - "$archive/$file" || fail "$file is not the exchange's reply"
  [ "$(jq '.data | length' "$archive/$file")" -eq 100 ] || fail "$file: not 100 settlements"
done <"$work/funding"
jq -r '"\(.sha256)  \(.file)"' "$manifest" | (cd "$archive" && sha256sum --quiet -c) ||
  fail "manifest hashes do not match the files"
cp "$manifest" "$work/manifest-before"
asked=$(sim_requests)
"$repo/deploy/relay/stop.sh" "$archive" >"$work/stop-again.out" || fail "stop.sh again failed"
[ "$(sim_requests)" -eq "$asked" ] || fail "stop.sh run again asked the exchange again"
cmp -s <(jq -c 'del(.time)' "$manifest") <(jq -c 'del(.time)' "$work/manifest-before") ||
  fail "stop.sh run again changed the manifest"
step "archived: $live funding-rate histories, once"

# 2. The replay gives the same funding.
stop_pid "$sim_pid"
start_sim --replay "$archive"
while IFS=$'\t' read -r file request; do
  curl -sS "$TOLVARENT_E2E_ORIGIN$request" | cmp -s - "$archive/$file" ||
    fail "the replay's answer to $request is not $file"
done < <(jq -r 'select(.file | startswith("funding/")) | "\(.file)\t\(.request)"' "$manifest")
stop_pid "$sim_pid"
step "replayed: the same funding"

# 3. The audit charges it.
"$TOLVARENT_AUDIT_BIN" "$archive" -out "$work/audit" 2>"$work/audit.err" || fail "the audit failed: $(cat "$work/audit.err")"
grep -qE "^with_funding: the funding of $live instruments; longs paid -?[0-9.]+ ROI points a trade on average \([0-9]+ trades\), shorts -?[0-9.]+ \([0-9]+ trades\)" \
  "$work/audit/notes.txt" || fail "notes: $(cat "$work/audit/notes.txt")"
grep -qF "tolvarent-audit: $(cat "$work/audit/notes.txt")" "$work/audit.err" || fail "stderr: $(cat "$work/audit.err")"
for f in with_funding with_funding_trades; do
  [ "$(wc -l <"$work/audit/$f.jsonl")" -eq "$(wc -l <"$work/audit/${f/with_funding/as_specified}.jsonl")" ] ||
    fail "$f.jsonl: not as many lines as the program's rules"
done
no_roi() { jq -c 'del(.realized_roi_pct, .metrics)' "$1"; }
cmp -s <(no_roi "$work/audit/as_specified_trades.jsonl") <(no_roi "$work/audit/with_funding_trades.jsonl") ||
  fail "with_funding's trades are not the program's"
cmp -s "$work/audit/as_specified_trades.jsonl" "$work/audit/with_funding_trades.jsonl" &&
  fail "no trade was charged any funding"
step "audited: $(cat "$work/audit/notes.txt")"

# 4. No exchange when stop.sh fetches: nothing archived but the candles.
start_sim --live "$live"
gone=$work/gone
start_relay "$gone"
(cd "$work" && TOLVARENT_E2E_ORIGIN="http://127.0.0.1:$relay_port" "$TOLVARENT_E2E_BIN" \
  -out gone.jsonl >/dev/null) || fail "the second sweep failed"
stop_pid "$sim_pid"
RELAY_FUNDING_RATE=50/1 stop_relay "$gone" >"$work/gone.out" 2>"$work/gone.err"
[ "$(grep -c "funding-rate history of .* failed three times" "$work/gone.err")" -eq "$live" ] ||
  fail "stop.sh without an exchange: $(cat "$work/gone.err")"
grep -qF "0 instruments; $live failed" "$work/gone.out" || fail "stop.sh: $(cat "$work/gone.out")"
[ "$(jq -s 'map(select(.file | startswith("candles/"))) | length' "$gone/manifest.jsonl")" -eq $((live * 7)) ] ||
  fail "the candles were not all archived"
"$TOLVARENT_AUDIT_BIN" "$gone" -out "$work/gone-audit" 2>"$work/gone-audit.err" || fail "the audit failed"
[ "$(cat "$work/gone-audit/notes.txt")" = "with_funding: left out: the archive holds no funding-rate history" ] ||
  fail "notes: $(cat "$work/gone-audit/notes.txt")"
[ -e "$work/gone-audit/with_funding.jsonl" ] && fail "a funding set without funding"
step "no exchange at the stop: the funding said missing, the set left out"
