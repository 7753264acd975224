#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from this build,
# checked by lintian, unpacked with dpkg -x into a throw-away root, where the
# programs, the manual pages and the systemd units must be in place, the
# pages render without a groff warning and list the options the programs
# really have, the units pass systemd-analyze verify and score 2.0 or lower
# in its security review, the service's command line runs as the unit
# would run it (a dynamic user's uid, no privileges, its state folder)
# against the exchange simulator, and the packaged report runs in the Python
# environment the package carries with no network, no pip and the checkout
# hidden: nothing is fetched or borrowed at run time.
#
# Environment (set by CTest): TOLVARENT_BUILD_DIR, TOLVARENT_E2E_BIN,
# EXCHANGE_SIM_BIN.
# Not -e: the tests run commands that must fail and check their statuses
# themselves; a failed check ends the test through its own message.
set -uo pipefail
: "${TOLVARENT_BUILD_DIR:?}"
# Stops the services it starts by PID and removes $work on every exit.
# shellcheck source=tests/support/lib.sh
source "$(dirname "$0")/../support/lib.sh"
export LC_ALL=C # manual pages rendered in ASCII

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: running the service's command line as another uid needs root"
  exit 77
fi
"$repo/scripts/packages.sh" lintian groff man-db systemd dpkg-dev

step "building the package"
cpack -G DEB --config "$TOLVARENT_BUILD_DIR/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$work/cpack.log")"
debs=("$work"/pkg/tolvarent_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one tolvarent_<version>_amd64.deb, got: ${debs[*]}"
deb=${debs[0]}

step "lintian"
# lintian reports no error and no warning for this package today; a warning
# accepted later gets an override with the reason in deploy/debian/.
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || fail "lintian: $(cat "$work/lintian.log")"
grep -v '^running with root' "$work/lintian.log"

step "control fields"
depends=$(dpkg-deb -f "$deb" Depends)
for want in ca-certificates libcurl4 libc6; do
  [[ ", $depends," == *", $want"[\ ,]* ]] || fail "Depends lacks $want: $depends"
done
[[ $(dpkg-deb -f "$deb" Maintainer) =~ ^.+\ \<[^@\>]+@[^\>]+\>$ ]] ||
  fail "no maintainer name and address: $(dpkg-deb -f "$deb" Maintainer)"

step "unpacking into a throw-away root"
root=$work/root
mkdir "$root" && dpkg -x "$deb" "$root" || fail "dpkg -x failed"
units=$root/usr/lib/systemd/system
man1=$root/usr/share/man/man1
doc=$root/usr/share/doc/tolvarent
# kind path: x = executable, f = file
while read -r kind path; do
  case $kind in
  x) [ -f "$root/$path" ] && [ -x "$root/$path" ] || fail "no program at /$path" ;;
  f) [ -f "$root/$path" ] && [ -s "$root/$path" ] || fail "no file at /$path" ;;
  esac
done <<'EOF'
x usr/bin/tolvarent
x usr/bin/tolvarent-audit
x usr/bin/exchange-sim
x usr/bin/tolvarent-sweep
x usr/bin/tolvarent-report
f usr/share/tolvarent/report/sweep_report/cli.py
f usr/lib/tolvarent/python/pyvenv.cfg
x usr/libexec/tolvarent/run-shard
f usr/share/man/man1/tolvarent.1.gz
f usr/share/man/man1/tolvarent-audit.1.gz
f usr/share/man/man1/exchange-sim.1.gz
f usr/share/man/man1/tolvarent-sweep.1.gz
f usr/share/man/man1/tolvarent-report.1.gz
f usr/share/doc/tolvarent/copyright
f usr/share/doc/tolvarent/changelog.gz
f usr/share/doc/tolvarent/README.md
f usr/lib/systemd/system/tolvarent-sweep.service
f usr/lib/systemd/system/tolvarent-sweep.timer
EOF
for help in --help -h; do
  env -u STATE_DIRECTORY "$root/usr/bin/tolvarent-sweep" "$help" >"$work/sweep-help.txt" 2>&1 ||
    fail "tolvarent-sweep $help failed: $(cat "$work/sweep-help.txt")"
  head -n 1 "$work/sweep-help.txt" | grep -qx "Usage: tolvarent-sweep" ||
    fail "tolvarent-sweep $help: $(cat "$work/sweep-help.txt")"
done
"$root/usr/bin/tolvarent" -h 2>"$work/help.txt" || fail "the packaged program's -h failed"
grep -q "^Usage of $root/usr/bin/tolvarent:" "$work/help.txt" || fail "no usage listing: $(cat "$work/help.txt")"
grep -q '^Files: \*' "$doc/copyright" || fail "copyright is not in the machine-readable format"
[ "$(awk '/^Files: \*$/ { f = 1 } f && /^License:/ { print; exit }' "$doc/copyright")" = "License: Apache-2.0" ] ||
  fail "the package's own files are not under Apache-2.0: $(cat "$doc/copyright")"
[[ $(dpkg-deb -f "$deb" Description) == *"License: Apache-2.0."* ]] ||
  fail "the description names no licence: $(dpkg-deb -f "$deb" Description)"

step "manual pages"
export MANPATH=$root/usr/share/man
for page in tolvarent tolvarent-audit exchange-sim; do
  zcat "$man1/$page.1.gz" | groff -ww -man -z 2>"$work/groff.err" || fail "groff failed on $page.1"
  [ ! -s "$work/groff.err" ] || fail "groff warns on $page.1: $(cat "$work/groff.err")"
  MANWIDTH=200 man -l "$man1/$page.1.gz" 2>"$work/man.err" >"$work/$page.txt" || fail "man -l $page: $(cat "$work/man.err")"
  [ ! -s "$work/man.err" ] || fail "man -l $page warns: $(cat "$work/man.err")"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' EXAMPLES 'SEE ALSO'; do
    grep -qx "$section" "$work/$page.txt" || fail "$page(1) has no $section section"
  done
done
for section in OUTPUT ENVIRONMENT FILES; do
  grep -qx "$section" "$work/tolvarent.txt" || fail "tolvarent(1) has no $section section"
done
# man finds the pages by name under the root's manual folder.
for name in tolvarent tolvarent-audit exchange-sim tolvarent-sweep; do
  MANWIDTH=80 man "$name" >"$work/by-name.txt" 2>&1 || fail "man $name: $(cat "$work/by-name.txt")"
  grep -q '^TOLVARENT\|^EXCHANGE-SIM' "$work/by-name.txt" || fail "man $name shows no page of the package"
done

# The options a page lists (OPTIONS section, one tag line each) must be those
# the program's own help lists, with its texts: a new or renamed option, or
# a changed usage text, cannot pass unnoticed.
options_in_page() { # TEXT_FILE -> option names, one a line
  sed -n '/^OPTIONS$/,/^[A-Z]/p' "$1" | grep -oE '^ {7}-{1,2}[a-z][a-z-]*' | tr -d ' ' |
    grep -vxE -- '-{1,2}(h|help)' | sort -u
}
grep -oE '^  -[a-z][a-z-]*' "$work/help.txt" | tr -d ' ' | sort -u >"$work/want-tolvarent"
"$root/usr/bin/exchange-sim" --help >"$work/sim-help.txt" || fail "exchange-sim --help failed"
grep -oE '^  --[a-z][a-z-]*' "$work/sim-help.txt" | tr -d ' ' | grep -vx -- --help | sort -u >"$work/want-exchange-sim"
"$root/usr/bin/tolvarent-audit" --help >"$work/audit-help.txt" || fail "tolvarent-audit --help failed"
grep -oE '^  -[a-z][a-z-]*' "$work/audit-help.txt" | tr -d ' ' | sort -u >"$work/want-tolvarent-audit"
for page in tolvarent tolvarent-audit exchange-sim; do
  [ -s "$work/want-$page" ] || fail "no options read from $page's help"
  options_in_page "$work/$page.txt" >"$work/got-$page"
  diff "$work/want-$page" "$work/got-$page" >"$work/diff" ||
    fail "$page(1) and $page --help list different options: $(cat "$work/diff")"
done
# Each usage text of the program's listing, less its tab, is in the page.
while IFS= read -r usage; do
  grep -qF -- "$usage" "$work/tolvarent.txt" || fail "tolvarent(1) lacks the usage text \"$usage\""
done < <(grep -P '^    \t' "$work/help.txt" | sed 's/^    \t//')
while IFS= read -r usage; do
  grep -qF -- "$usage" "$work/tolvarent-audit.txt" || fail "tolvarent-audit(1) lacks the usage text \"$usage\""
done < <(grep -P '^    \t' "$work/audit-help.txt" | sed 's/^    \t//')

# The variables tolvarent-sweep --help lists are those the page gives under
# it, before the report's paragraph.
sed -En '/^ *tolvarent-sweep +is +what/,/^ *tolvarent-report +is/p' "$work/tolvarent.txt" |
  grep -oE '^ {7}[A-Z_]+$' | tr -d ' ' | sort >"$work/page-sweep-vars"
grep -oE '^  [A-Z_]+ ' "$work/sweep-help.txt" | tr -d ' ' | sort >"$work/help-sweep-vars"
[ -s "$work/help-sweep-vars" ] && diff "$work/help-sweep-vars" "$work/page-sweep-vars" >"$work/diff" ||
  fail "tolvarent-sweep's variables differ between its --help and tolvarent(1): $(cat "$work/diff")"

step "systemd units"
# systemd's own units (targets the timer and service are ordered against)
# come from the host, as they would from the systemd package in a real root.
cp -an /lib/systemd/system/. "$units/" || fail "cannot copy systemd's units"
(cd "$units" && systemd-analyze verify --root="$root" tolvarent-sweep.service tolvarent-sweep.timer) \
  >"$work/verify.log" 2>&1 || fail "systemd-analyze verify: $(cat "$work/verify.log")"
systemd-analyze security --offline=true --root="$root" "$units/tolvarent-sweep.service" \
  >"$work/security.log" 2>&1 || fail "systemd-analyze security: $(tail -5 "$work/security.log")"
exposure=$(sed -nE 's/.*Overall exposure level for tolvarent-sweep.service: ([0-9.]+).*/\1/p' "$work/security.log")
[ -n "$exposure" ] || fail "no exposure level in: $(tail -3 "$work/security.log")"
echo "security exposure: $exposure"
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' ||
  fail "exposure $exposure is above 2.0: $(cat "$work/security.log")"

step "the service's command line, as the unit runs it"
# ExecStart names a program without a folder: systemd looks in its fixed
# path, of which /usr/bin is the packaged programs' folder.
exec_start=$(sed -n 's/^ExecStart=//p' "$units/tolvarent-sweep.service")
[[ $exec_start =~ ^[a-z-]+$ ]] || fail "unexpected ExecStart: $exec_start"
runner=$root/usr/bin/$exec_start
# The packaged program talks to the real exchange; its test build, put in
# its place, to the simulator named by TOLVARENT_E2E_ORIGIN.
cp "$TOLVARENT_E2E_BIN" "$root/usr/bin/tolvarent" || fail "cannot copy the test build"
umask_of_unit=$(sed -n 's/^UMask=//p' "$units/tolvarent-sweep.service")
# A uid from systemd's range for dynamic users, apart per test process.
uid=$((61184 + $$ % 4000))
chmod 755 "$work"
state=$work/var/lib/tolvarent
mkdir -p "$state" && chown "$uid:$uid" "$state" &&
  chmod "$(sed -n 's/^StateDirectoryMode=//p' "$units/tolvarent-sweep.service")" "$state" ||
  fail "cannot make the state folder"
# The packaged report, with what the package recommends for it: Debian's
# python3 and packages, which its environment links to; in the throw-away
# root the interpreter is the host's, as systemd's units are.
mapfile -t recommended < <(dpkg-deb -f "$deb" Recommends | tr ',' '\n' | sed -E 's/\(.*\)//; s/ //g' | sort -u)
[[ " ${recommended[*]} " == *" python3 "* ]] || fail "Recommends lacks python3: ${recommended[*]}"
"$repo/scripts/packages.sh" "${recommended[@]}"
ln -s /usr/bin/python3 "$root/usr/bin/python3" || fail "cannot link the interpreter into the root"

run_unit() { # [NAME=VALUE...] prints the runner's status; its output in $work/unit.log
  local status=0
  (umask "$umask_of_unit" &&
    setpriv --reuid="$uid" --regid="$uid" --clear-groups --no-new-privs \
      --inh-caps=-all --bounding-set=-all -- \
      env -i PATH="$root/usr/bin:/usr/bin:/bin" STATE_DIRECTORY="$state" \
      TOLVARENT_ARGS="-max-symbols 2" TOLVARENT_E2E_ORIGIN="$TOLVARENT_E2E_ORIGIN" "$@" \
      "$runner") >"$work/unit.log" 2>&1 || status=$?
  echo "$status"
}

start_sim --seed 3
status=$(run_unit)
[ "$status" -eq 0 ] || fail "the sweep ended with status $status: $(cat "$work/unit.log")"
first=$(readlink "$state/latest") || fail "no latest link after a good run"
run=$state/$first
[[ $first =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{6}Z(\.[0-9]+)?$ ]] || fail "run folder not named after its start: $first"
[ "$(wc -l <"$run/sweep-0.jsonl")" -eq $((2 * settings_per_instrument)) ] || fail "expected $((2 * settings_per_instrument)) result rows in $run"
! grep -q '"error"' "$run/sweep-0.jsonl" || fail "failed downloads in $run/sweep-0.jsonl"
grep -q '"symbols": 2' "$run/summary-0.json" || fail "summary: $(cat "$run/summary-0.json")"
# The report found on the path, run on the folder: its page, and its lines
# in the unit's log.
grep -q '<html' "$run/report.html" || fail "no report page in $run: $(cat "$work/unit.log")"
grep -q "report: $run/report.html" "$work/unit.log" || fail "the report did not run: $(cat "$work/unit.log")"
# The page loads the one plotly.js of the state folder, not a copy of its own.
plotly=$(find "$state" -maxdepth 1 -name 'plotly-*.min.js' -printf '%f\n')
[ -n "$plotly" ] && [ "$(stat -c %s "$state/$plotly")" -gt 1000000 ] || fail "no plotly.js in $state: $(ls "$state")"
grep -qF "<script src=\"../$plotly\"></script>" "$run/report.html" || fail "the page does not load ../$plotly"
[ "$(stat -c %s "$run/report.html")" -lt 1000000 ] || fail "the page holds plotly.js itself"
grep -q "$settings_per_instrument settings tried" "$work/unit.log" || fail "no leaderboard verdict: $(cat "$work/unit.log")"
# Its files are the unit user's, readable by no one else (UMask=).
for f in "$run" "$run/sweep-0.jsonl" "$run/summary-0.json"; do
  [ "$(stat -c %u "$f")" -eq "$uid" ] || fail "$f is not owned by the unit's user"
  [ $((0$(stat -c %a "$f") & 07)) -eq 0 ] || fail "$f is open to others: $(stat -c %a "$f")"
done

step "a run that cannot sweep is a failed unit"
stop_pid "$sim_pid"
start_sim --seed 3 --instruments-fault 5xx
status=$(run_unit)
[ "$status" -eq 2 ] || fail "expected status 2 without an instrument list, got $status: $(cat "$work/unit.log")"
grep -q 'fetch instruments failed' "$work/unit.log" || fail "no reason in the log: $(cat "$work/unit.log")"
[ "$(readlink "$state/latest")" = "$first" ] || fail "latest moved to a failed run"
[ "$(find "$state" -mindepth 1 -maxdepth 1 ! -name latest ! -name 'plotly-*.min.js')" = "$run" ] ||
  fail "the failed run that wrote nothing left a folder: $(ls "$state")"
grep -q "ended with status 2 and wrote nothing; $state/.* removed" "$work/unit.log" ||
  fail "no word of the removed folder: $(cat "$work/unit.log")"

step "a run that lost records is kept as RUN.failed, without its lock"
# A stand-in program that writes a line to its result file and ends with
# status 1, as a run that lost records does.
printf '#!/bin/sh\nwhile [ "$1" != -out ]; do shift; done\necho "{}" >"$2"\nexit 1\n' >"$work/loses"
chmod 755 "$work/loses"
status=$(run_unit TOLVARENT_BIN="$work/loses")
[ "$status" -eq 1 ] || fail "expected status 1, got $status: $(cat "$work/unit.log")"
failed=$(find "$state" -mindepth 1 -maxdepth 1 -name '*.failed')
[ -n "$failed" ] && [ -f "$failed/sweep-0.jsonl" ] || fail "no RUN.failed folder: $(ls "$state")"
grep -qF "its files are in $failed" "$work/unit.log" || fail "no word of $failed: $(cat "$work/unit.log")"
[ "$(readlink "$state/latest")" = "$first" ] || fail "latest moved to a failed run"
[ -z "$(find "$state" -name '*.lock')" ] || fail "a lock was left: $(find "$state" -name '*.lock')"

step "the daily report covers the last complete runs, with the forward table"
stop_pid "$sim_pid"
start_sim --seed 4
status=$(run_unit)
[ "$status" -eq 0 ] || fail "the second sweep ended with status $status: $(cat "$work/unit.log")"
second=$(readlink "$state/latest")
[ "$second" != "$first" ] && [ -f "$state/$second/report.html" ] || fail "no report for the second run"
grep -q "^2 runs (" "$work/unit.log" || fail "the report does not cover both runs: $(cat "$work/unit.log")"
grep -q "^forward: " "$work/unit.log" || fail "no forward table: $(cat "$work/unit.log")"
status=$(run_unit TOLVARENT_REPORT_RUNS=1)
[ "$status" -eq 0 ] && grep -q "^1 run (" "$work/unit.log" && ! grep -q "^forward: " "$work/unit.log" ||
  fail "TOLVARENT_REPORT_RUNS=1: status $status: $(cat "$work/unit.log")"
[ -z "$(find "$state" -name '*.lock')" ] || fail "a lock was left: $(find "$state" -name '*.lock')"

step "the packaged report, offline, in the environment the package carries"
# A network namespace without network, the checkout and pip hidden under
# empty folders, an empty home, a folder unrelated to the checkout.
pip_dir=$(/usr/bin/python3 -c 'import os, pip; print(os.path.dirname(pip.__file__))' 2>/dev/null || true)
mkdir -p "$work/home" "$work/elsewhere"
offline() { # COMMAND... run offline; output in $work/offline.log
  unshare --net --mount -- bash -c '
    mount -t tmpfs none "$1" && { [ -z "$2" ] || mount -t tmpfs none "$2"; } && shift 2 && cd "$1" && shift && exec "$@"' \
    offline "$repo" "$pip_dir" "$work/elsewhere" \
    env -i PATH=/usr/bin:/bin HOME="$work/home" PIP_INDEX_URL=http://127.0.0.1:9/ "$@" >"$work/offline.log" 2>&1
}
[[ $work != "$repo"/* ]] || fail "the work folder $work is inside the checkout"
env_python=$root/usr/lib/tolvarent/python/bin/python
pin=$(grep -o '"duckdb==[^"]*"' "$repo/tools/report/pyproject.toml" | tr -d '"')
offline "$env_python" -B -c 'import duckdb, sys; print(f"duckdb=={duckdb.__version__} {duckdb.__file__}")' ||
  fail "the packaged environment has no DuckDB: $(cat "$work/offline.log")"
[[ $(cat "$work/offline.log") == "$pin $root/usr/lib/tolvarent/python/"* ]] ||
  fail "not the pinned DuckDB of the package ($pin): $(cat "$work/offline.log")"
latest=$state/$(readlink "$state/latest")
offline "$root/usr/bin/tolvarent-report" -o "$work/offline.html" --csv "$work/files.csv" "$latest" ||
  fail "the report over files failed offline: $(cat "$work/offline.log")"
grep -q "settings tried" "$work/offline.log" && [ -s "$work/files.csv" ] ||
  fail "no leaderboard from the report offline: $(cat "$work/offline.log")"
offline "$root/usr/bin/tolvarent-report" --ingest "$latest" --store "$work/store" ||
  fail "the ingest failed offline: $(cat "$work/offline.log")"
offline "$root/usr/bin/tolvarent-report" --store "$work/store" -o "$work/store.html" --csv "$work/store.csv" ||
  fail "the report over the store failed offline: $(cat "$work/offline.log")"
cmp -s "$work/files.csv" "$work/store.csv" || fail "the store's leaderboard differs from the files'"
[ -z "$(find "$root" -name __pycache__)" ] || fail "byte code was written into the package's folders"
[ ! -e "$work/home/.duckdb" ] && [ ! -e "$work/home/.cache" ] || fail "the report wrote into the home folder: $(ls -A "$work/home")"
step "passed"
