#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: once in a normal build and
# once under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc)

"$root/scripts/setup.sh" "$root/build" -DTOLVARENT_WERROR=ON
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

"$root/scripts/setup.sh" "$root/build-asan" -DTOLVARENT_WERROR=ON \
  -DTOLVARENT_SANITIZE=address,undefined -DTOLVARENT_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"

# A short fuzzing pass over the reply reader, candle rows, options and writer.
"$root/scripts/fuzz.sh" 15
