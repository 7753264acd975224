#!/usr/bin/env bash
# Installs the given Debian packages, only those missing, with apt-get
# (through sudo when not root). Silent when everything is there.
#
# When another apt-get or dpkg runs (another of the project's scripts, an
# unattended upgrade), it waits for the package locks instead of failing,
# up to TOLVARENT_APT_LOCK_TIMEOUT seconds (default 600) for each lock, then
# gives up with apt-get's status.
# Usage: scripts/packages.sh PACKAGE...
set -euo pipefail

missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
((${#missing[@]})) || exit 0

timeout=${TOLVARENT_APT_LOCK_TIMEOUT:-600}
[[ $timeout =~ ^[0-9]+$ ]] || {
  echo "$0: TOLVARENT_APT_LOCK_TIMEOUT must be a number of seconds, got \"$timeout\"" >&2
  exit 2
}

echo "installing: ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# apt-get update takes the package lists' lock and, unlike install, does not
# wait for it: try again while that lock is what stops it.
deadline=$((SECONDS + timeout))
while ! err=$("${sudo[@]}" apt-get update -qq 2>&1); do
  if [[ $err != *"Could not get lock /var/lib/apt/lists/lock"* ]] || ((SECONDS >= deadline)); then
    echo "$err" >&2
    exit 100
  fi
  echo "waiting for the package lists' lock (held by another apt-get)" >&2
  sleep 1
done
# install waits for dpkg's lock itself when told how long.
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout="$timeout" \
  install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
