#!/usr/bin/env bash
# Re-records the golden files of the end-to-end test after an intended change
# of the program's output. Review the diff under tests/e2e/golden before
# committing it.
# Usage: tests/e2e/update-golden.sh [BUILD_DIR]   (default: build-e2e)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-e2e}
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target e2e_test
TOLVARENT_UPDATE_GOLDEN=1 "$build/tests/e2e/e2e_test" --gtest_filter='GoldenRun.*'
git -C "$root" diff --stat -- tests/e2e/golden
