#!/usr/bin/env bash
# The image of deploy/container/Containerfile, built and run for real with
# podman (installed here; docker if podman does not run): the base image is
# made here from Debian's packages with debootstrap, not pulled from an image
# registry; the program is built for the exchange simulator's origin, and one
# shard runs in a container against the simulator into a mounted folder.
# Skipped (status 77) with the reason where no container can start.
#
# Environment (set by CTest): TOLVARENT_E2E_BIN, EXCHANGE_SIM_BIN.
# Not -e: the tests run commands that must fail and check their statuses
# themselves; a failed check ends the test through its own message.
set -uo pipefail
# shellcheck source=tests/support/lib.sh
source "$(dirname "$0")/../support/lib.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: installing an engine and making the base image with debootstrap need root"
  exit 77
fi
# podman with runc: Debian's default runtime (crun) refuses hosts whose
# cgroups are mounted in the hybrid layout and whose limits cannot be raised,
# as on the project's VMs; runc with plain cgroupfs and limits below the
# host's runs there.
"$repo/scripts/packages.sh" podman runc debootstrap
cat >"$work/containers.conf" <<'CONF'
[containers]
default_ulimits = ["nofile=1024:1024", "nproc=4096:4096"]
[engine]
runtime = "runc"
cgroup_manager = "cgroupfs"
CONF
export CONTAINERS_CONF=$work/containers.conf

engine=''
reasons=()
for candidate in podman docker; do
  if ! command -v "$candidate" >/dev/null; then
    reasons+=("$candidate: not installed")
  elif ! out=$("$candidate" info 2>&1 >/dev/null); then
    reasons+=("$candidate: $(echo "$out" | grep -v '^\s*$' | tail -1)")
  else
    engine=$candidate
    break
  fi
done
if [ -z "$engine" ]; then
  echo "SKIP: no container engine runs here ($(IFS=";"; echo "${reasons[*]}"))"
  exit 77
fi

# Whether this engine can start a container at all, on an image of one
# program made here in a moment, before minutes go into the real one.
probe=localhost/tolvarent-probe-$$:1
mkdir -p "$work/probe"
mapfile -t libraries < <(ldd /bin/true | grep -o '/lib[^ ]*')
cp --parents /bin/true "${libraries[@]}" "$work/probe/" || fail "cannot make the probe image"
tar -C "$work/probe" -c . | "$engine" import - "$probe" >"$work/import.log" 2>&1 ||
  fail "$engine import failed: $(tail -3 "$work/import.log")"
if ! out=$("$engine" run --rm "$probe" /bin/true 2>&1); then
  "$engine" rmi -f "$probe" >/dev/null 2>&1
  echo "SKIP: $engine cannot start a container here: $(echo "$out" | tail -1)"
  exit 77
fi
"$engine" rmi -f "$probe" >/dev/null 2>&1

tag=tolvarent-test-$$
images=()
remove_images() {
  for image in "${images[@]}"; do "$engine" rmi -f "$image" >/dev/null 2>&1; done
  cleanup
}
trap remove_images EXIT

step "making a Debian 12 base image"
mirror=$(sed -nE 's/^URIs: *(http[^ ]*).*/\1/p; s/^deb +(http[^ ]+) +bookworm .*/\1/p' \
  /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null | head -1)
debootstrap --variant=minbase bookworm "$work/rootfs" "${mirror:-http://deb.debian.org/debian}" \
  >"$work/debootstrap.log" 2>&1 || fail "debootstrap: $(tail -5 "$work/debootstrap.log")"
tar -C "$work/rootfs" -c . | "$engine" import - "localhost/$tag-base:12" >"$work/import.log" 2>&1 ||
  fail "$engine import failed: $(tail -3 "$work/import.log")"
images+=("localhost/$tag-base:12")

# The program in the image talks to the simulator, whose port is known once
# it runs; the build context is the checkout's own files, not its builds.
start_sim --seed 5
step "building the image for $TOLVARENT_E2E_ORIGIN"
mkdir "$work/context"
(cd "$repo" && git ls-files -z --cached --others --exclude-standard |
  xargs -0 cp --parents -t "$work/context") || fail "cannot copy the checkout"
"$engine" build --network host -f "$work/context/deploy/container/Containerfile" \
  --build-arg BASE="localhost/$tag-base:12" --build-arg RUNTIME_BASE="localhost/$tag-base:12" \
  --build-arg OKX_ORIGIN="$TOLVARENT_E2E_ORIGIN" -t "localhost/$tag:latest" "$work/context" \
  >"$work/build.log" 2>&1 || fail "image build: $(tail -20 "$work/build.log")"
images+=("localhost/$tag:latest")

step "one shard in a container"
mkdir "$work/results" && chown 10001:10001 "$work/results" || fail "cannot make the results folder"
"$engine" run --rm --network host -v "$work/results:/results" -e TOLVARENT_ARGS="-max-symbols 2" \
  --entrypoint /usr/local/bin/tolvarent-shard "localhost/$tag:latest" 0 1 /results \
  >"$work/run.log" 2>&1 || fail "the shard failed: $(cat "$work/run.log")"
[ "$(wc -l <"$work/results/sweep-0.jsonl")" -eq $((2 * settings_per_instrument)) ] ||
  fail "expected $((2 * settings_per_instrument)) result rows: $(head -3 "$work/results/sweep-0.jsonl")"
grep -q '"symbols": 2' "$work/results/summary-0.json" || fail "no complete summary"
! grep -q '"error"' "$work/results/sweep-0.jsonl" || fail "failed downloads in the container's run"
step "passed"
