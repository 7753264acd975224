#!/usr/bin/env bash
# Runs shellcheck (warnings and errors) over every shell script the project
# keeps: recipes, scripts, benchmarks and test scripts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/packages.sh" shellcheck
cd "$root"
mapfile -t scripts < <(git ls-files '*.sh' '*.sbatch')
shellcheck -S warning "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts clean"
