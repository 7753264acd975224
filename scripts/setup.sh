#!/usr/bin/env bash
# Installs the Debian packages the build needs (only those missing), then
# configures and builds into the given directory: everything, or only the
# space-separated targets in TOLVARENT_TARGETS.
# Usage: [TOLVARENT_TARGETS="a b"] scripts/setup.sh BUILD_DIR [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/packages.sh g++ cmake ninja-build pkg-config ca-certificates tzdata time \
  libcurl4-openssl-dev nlohmann-json3-dev libcpp-httplib-dev \
  libboost-json1.81-dev zlib1g-dev libssl-dev \
  libgtest-dev libgmock-dev libbenchmark-dev

build_dir=$1
shift
# A compiler launcher named in the arguments (ccache) is installed as well.
for arg in "$@"; do
  case $arg in
    -DCMAKE_C*_COMPILER_LAUNCHER=ccache | -DCMAKE_C*_COMPILER_LAUNCHER=*/ccache) scripts/packages.sh ccache ;;
  esac
done
cmake -S . -B "$build_dir" -G Ninja "$@" >/dev/null
targets=()
for t in ${TOLVARENT_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build_dir" "${targets[@]}"
