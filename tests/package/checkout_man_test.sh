#!/usr/bin/env bash
# The manual pages as a user reads them from a checkout (man -l docs/man/...):
# each renders without a warning, its footer names the project's version and
# no template placeholder is left anywhere in it; tolvarent(1) names every
# status the daily unit can end with (the ones its scripts exit with).
# Usage: tests/package/checkout_man_test.sh REPOSITORY_ROOT VERSION
set -euo pipefail
root=$1 version=$2
"$root/scripts/packages.sh" man-db groff >/dev/null
status=0
for page in tolvarent tolvarent-audit exchange-sim; do
  err=$(mktemp)
  text=$(MANWIDTH=80 man -l "$root/docs/man/$page.1" 2>"$err") || status=1
  if [ -s "$err" ]; then
    echo "$page.1: man warns: $(cat "$err")" >&2
    status=1
  fi
  rm -f "$err"
  footer=$(grep -v '^[[:space:]]*$' <<<"$text" | tail -n 1)
  upper=${page^^}
  if ! [[ $footer =~ ^tolvarent\ ${version//./\\.}\ .*\ ${upper//-/\\-}\(1\)$ ]]; then
    echo "$page.1: the footer does not name version $version: \"$footer\"" >&2
    status=1
  fi
  if grep -n '@[A-Za-z_]*@' <<<"$text" >&2; then
    echo "$page.1: a placeholder is left (above)" >&2
    status=1
  fi
done

# The daily unit's paragraph under FILES, then each status its script and
# the shard's script exit with (the program's own 1 and 2 among them).
unit=$(MANWIDTH=80 man -l "$root/docs/man/tolvarent.1" 2>/dev/null |
  sed -n '/^ *\/usr\/lib\/systemd\/system\/tolvarent-sweep\.service$/,/^$/p')
[ -n "$unit" ] || { echo "tolvarent.1: no paragraph on tolvarent-sweep.service" >&2; status=1; }
for code in 1 2 $(grep -ohE '\bexit [0-9]+' "$root/deploy/systemd/tolvarent-sweep" "$root/deploy/run-shard.sh" |
  sort -u | cut -d' ' -f2); do
  ((code == 0)) || grep -qE "(^|[^0-9])$code([^0-9]|$)" <<<"$unit" || {
    echo "tolvarent.1: the unit's status $code is not in its paragraph under FILES" >&2
    status=1
  }
done
exit "$status"
