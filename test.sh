#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: once in a normal build and
# once under AddressSanitizer and UndefinedBehaviorSanitizer (all but the
# deploy tests).
# --fast: the lane to run before a commit, about a minute: the build, the
# unit tests (ctest -L unit), the shell lint and the report's checks and
# tests without its slow groups (the store's kills, the browser, the
# calibrations).
# Usage: ./test.sh [--fast]
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc)
case ${1:-} in
  "") fast=false ;;
  --fast) fast=true ;;
  *)
    echo "usage: $0 [--fast]" >&2
    exit 2
    ;;
esac

"$root/scripts/setup.sh" "$root/build" -DTOLVARENT_WERROR=ON
if $fast; then
  ctest --test-dir "$root/build" --output-on-failure -j "$jobs" -L '^unit$'
  "$root/scripts/lint-shell.sh"
  exec "$root/tools/report/test.sh" -m "not (kills or browser or calibration)"
fi
# What the deploy tests (tests/deploy) run for real: a throw-away Slurm
# cluster, GNU parallel, Python's YAML reader for the Kubernetes manifest, and
# nginx for the relay.
"$root/scripts/packages.sh" slurm-wlm munge parallel python3-yaml python3-pytest nginx jq
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

"$root/scripts/setup.sh" "$root/build-asan" -DTOLVARENT_WERROR=ON \
  -DTOLVARENT_SANITIZE=address,undefined -DTOLVARENT_BENCHMARKS=OFF
# The deploy tests exercise the recipes' scripts and the batch engines, not
# C++ code, so the second run leaves them out: they would only repeat the
# slowest tests (the Slurm cluster) against the same scripts. So are the
# package tests (the Debian package, its units, the container image).
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" --label-exclude 'deploy|package'

# Every shell script, linted.
"$root/scripts/lint-shell.sh"

# The results report (Python).
"$root/tools/report/test.sh"

# A short fuzzing pass over the reply reader, candle rows, options and writer.
"$root/scripts/fuzz.sh" 15
