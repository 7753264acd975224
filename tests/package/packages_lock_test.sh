#!/usr/bin/env bash
# scripts/packages.sh while another apt-get holds a package lock: it waits
# and goes on once the lock is free, and gives up after
# TOLVARENT_APT_LOCK_TIMEOUT seconds. The locks are taken the way apt and
# dpkg take them (fcntl record locks) and released by ending their holder.
# The package asked for does not exist, so that getting past the locks shows
# as apt-get's "Unable to locate package", and nothing is installed.
# Not -e: the tests run commands that must fail and check their statuses
# themselves; a failed check ends the test through its own message.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: taking the package locks needs root"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvarent-locks.XXXXXX")
holder_pid='' script_pid=''
cleanup() {
  for pid in $script_pid $holder_pid; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# hold LOCK_FILE: takes the lock in a background process, sets holder_pid.
hold() {
  rm -f "$work/holder.out"
  python3 -c '
import fcntl, os, signal, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o640)
fcntl.lockf(fd, fcntl.LOCK_EX)
print("held", flush=True)
signal.pause()' "$1" >"$work/holder.out" &
  holder_pid=$!
  until [ -s "$work/holder.out" ]; do
    kill -0 "$holder_pid" 2>/dev/null || fail "could not take $1"
    sleep 0.05
  done
}

release() {
  kill "$holder_pid" && wait "$holder_pid" 2>/dev/null
  holder_pid=''
}

# Until one of these holds, the lock stays taken:
# apt-get-sleeps: the script's apt-get install sleeps between its tries for
#                 the lock (it closes the lock file between them);
# script-waits:   the script said it waits for the lists' lock;
# never:          the lock is held until the script has ended.
waiting() { # HOW
  case $1 in
  apt-get-sleeps)
    local child
    for child in $(pgrep -P "$script_pid" apt-get); do
      grep -q install "/proc/$child/cmdline" 2>/dev/null &&
        grep -q nanosleep "/proc/$child/wchan" 2>/dev/null && return 0
    done
    return 1
    ;;
  script-waits) grep -q "waiting for the package lists' lock" "$work/err" ;;
  never) return 1 ;;
  esac
}

missing=tolvarent-test-no-such-package
# lock file | released when | timeout (s) | expected in the script's stderr
while IFS='|' read -r lock when timeout want; do
  echo "== $lock held, released: $when, timeout ${timeout}s"
  hold "$lock"
  TOLVARENT_APT_LOCK_TIMEOUT=$timeout "$repo/scripts/packages.sh" "$missing" 2>"$work/err" &
  script_pid=$!
  while kill -0 "$script_pid" 2>/dev/null; do
    if [ -n "$holder_pid" ] && waiting "$when"; then release; fi
    sleep 0.05
  done
  wait "$script_pid"
  status=$? script_pid=''
  [ -z "$holder_pid" ] || release
  [ "$when" = never ] || ! grep -q "lock" <(grep '^E:' "$work/err") ||
    fail "the script did not wait for $lock: $(cat "$work/err")"
  [ "$status" -eq 100 ] || fail "expected apt-get's status 100, got $status: $(cat "$work/err")"
  grep -qF "$want" "$work/err" || fail "expected \"$want\" in: $(cat "$work/err")"
done <<EOF
/var/lib/dpkg/lock-frontend|apt-get-sleeps|120|Unable to locate package $missing
/var/lib/apt/lists/lock|script-waits|120|Unable to locate package $missing
/var/lib/dpkg/lock-frontend|never|1|Unable to acquire the dpkg frontend lock
/var/lib/apt/lists/lock|never|1|Could not get lock /var/lib/apt/lists/lock
EOF
echo "passed"
