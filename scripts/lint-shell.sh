#!/usr/bin/env bash
# Runs shellcheck (warnings and errors) over every shell script the project
# keeps: recipes, scripts, installed programs, benchmarks and test scripts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/packages.sh" shellcheck
cd "$root"
# By name, and the programs without one that start with a shell's #! line.
scripts=()
while IFS= read -r -d '' file; do
  case $file in
  *.sh | *.sbatch) scripts+=("$file") ;;
  *) head -n 1 "$file" | grep -Eq '^#!.*[/ ](ba)?sh$' && scripts+=("$file") ;;
  esac
done < <(git ls-files -z)
shellcheck -S warning "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts clean"
