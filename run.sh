#!/usr/bin/env bash
# Sets everything up, builds, and runs one sweep with the given options.
# Example: ./run.sh -max-symbols 3 -trades-out trades.jsonl
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
TOLVARENT_TARGETS="tolvarent" "$root/scripts/setup.sh" "$root/build" >&2
exec "$root/build/bin/tolvarent" "$@"
