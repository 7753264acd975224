#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# SECONDS (default 60), starting from the seed inputs kept beside its source
# (fuzz/seeds/<target>/). Inputs that add coverage are kept in
# build-fuzz/corpus/<target>/, so later runs start from them too. A crash, a
# failed check, a sanitizer report, an input slower than 10 s or a run past
# 2 GB of memory is a finding: its input is saved as
# build-fuzz/findings/<target>-* and the script exits 1 after running all
# targets.
# Usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "scripts/fuzz.sh: SECONDS must be a whole number, got \"$seconds\" (usage: scripts/fuzz.sh [SECONDS])" >&2; exit 2; }

# clang 16: the project's C++23 (std::expected) is beyond clang 14 with
# GCC 12's library. libclang-rt-16-dev holds libFuzzer and the sanitizers.
scripts/packages.sh clang-16 libclang-rt-16-dev
targets=(json_decode_fuzz candles_fuzz flags_fuzz json_writer_fuzz)
TOLVARENT_TARGETS="${targets[*]}" scripts/setup.sh build-fuzz \
  -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVARENT_FUZZ=ON -DTOLVARENT_BENCHMARKS=OFF

mkdir -p build-fuzz/findings
failed=()
for t in "${targets[@]}"; do
  binary=build-fuzz/bin/$t
  seeds=fuzz/seeds/$t
  corpus=build-fuzz/corpus/$t
  mkdir -p "$corpus"
  echo "fuzzing $t for ${seconds}s" >&2
  # A small quarantine, short allocation stacks and no fill of new blocks
  # double the speed where page faults are dear; the checks stay the same.
  if ! ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=16:malloc_context_size=4:max_malloc_fill_size=0 \
    UBSAN_OPTIONS=print_stacktrace=1 \
    "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$t-" \
    "$corpus" "$seeds" > "build-fuzz/$t.log" 2>&1; then
    failed+=("$t")
    tail -n 40 "build-fuzz/$t.log" >&2
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "build-fuzz/$t.log" | sed "s/^/$t /" >&2 || true
done
if ((${#failed[@]})); then
  echo "fuzz findings in: ${failed[*]} (inputs in build-fuzz/findings/)" >&2
  exit 1
fi
echo "fuzzing found nothing" >&2
