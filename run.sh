#!/usr/bin/env bash
# Sets everything up, builds, and runs one sweep with the given options.
# When the run fails and the exchange cannot be reached from here, one more
# line points to the offline demo.
# Example: ./run.sh -max-symbols 3 -trades-out trades.jsonl
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
TOLVARENT_TARGETS="tolvarent" "$root/scripts/setup.sh" "$root/build" >&2
# The program keeps standard error (a terminal shows its status line), so
# the cause of a failure is told by trying the exchange's address afterwards.
host=www.okx.com
status=0
"$root/build/bin/tolvarent" "$@" || status=$?
if ((status == 2)) && ! timeout 10 bash -c ': <"/dev/tcp/$1/443"' _ "$host" 2>/dev/null; then
  echo "run.sh: $host cannot be reached from here; ./demo.sh runs the same sweep offline against the bundled exchange simulator" >&2
fi
exit "$status"
