#!/usr/bin/env bash
# The Slurm recipe on a throw-away single-node cluster started here: munged,
# slurmctld and slurmd with a temporary slurm.conf on ports of the test's
# own, state in the work directory; every daemon is stopped by PID at the
# end, pass or fail.
# 1. deploy/slurm/submit.sh 3 --wait: a 3-task array against the exchange
#    simulator, one task losing records on its first try, then the afterok
#    job's completeness check. The shards together give exactly the
#    unsharded run's lines.
# 2. Of two tasks, one fails on every try: it is tried three times and
#    fails; the check job is cancelled and submit.sh reports it.
# 3. deploy/resume.sh on that run submits an array of that shard alone,
#    which runs as shard 1 of 2 with the run's settings, and the check job
#    after it finds the run complete.
# Needs root (the daemons run as root); exits 77 (skipped) otherwise.
# Environment: as tests/support/lib.sh.
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: a throw-away Slurm cluster needs root to run slurmctld, slurmd and munged (CI runs as root)"
  exit 77
fi
# shellcheck source-path=SCRIPTDIR
source "$(dirname "$0")/../support/lib.sh"
for tool in munged slurmctld slurmd sbatch sinfo scontrol; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (./test.sh installs slurm-wlm and munge)"
done

# Starts a daemon in the foreground as a child of this script; it is stopped
# by PID on exit.
daemon() { # NAME COMMAND...
  local name=$1
  shift
  "$@" >"$cluster/$name.log" 2>&1 &
  services+=($!)
}

step "starting munged, slurmctld and slurmd"
cluster=$work/cluster
mkdir -p "$cluster/munge" "$cluster/state" "$cluster/spool"
chmod 755 "$cluster/munge"
head -c 1024 /dev/urandom >"$cluster/munge/munge.key"
chmod 400 "$cluster/munge/munge.key"
daemon munged munged --foreground --force --socket="$cluster/munge/socket" \
  --key-file="$cluster/munge/munge.key" --pid-file="$cluster/munge/pid" \
  --seed-file="$cluster/munge/seed" --log-file="$cluster/munged.log"
for _ in $(seq 100); do
  [ -S "$cluster/munge/socket" ] && break
  sleep 0.1
done
[ -S "$cluster/munge/socket" ] || fail "munged did not start: $(cat "$cluster/munged.log")"

node=$(hostname -s)
ctld_port=$(free_port)
slurmd_port=$(free_port)
[ "$slurmd_port" != "$ctld_port" ] || slurmd_port=$(free_port)
cat >"$cluster/slurm.conf" <<CONF
ClusterName=tolvarent-test
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$cluster/munge/socket
CredType=cred/munge
StateSaveLocation=$cluster/state
SlurmdSpoolDir=$cluster/spool
SlurmctldPidFile=$cluster/slurmctld.pid
SlurmdPidFile=$cluster/slurmd.pid
PlugStackConfig=$cluster/plugstack.conf
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MinJobAge=6
NodeName=$node NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP OverSubscribe=FORCE:4
CONF
: >"$cluster/plugstack.conf"
# MinJobAge: sbatch --wait polls every 2 s while that is under a third of
# the age at which finished jobs are forgotten, and four times slower after
# each poll otherwise; 6 s keeps it at 2 s and the records long enough for
# the afterok submission and the checks below.
export SLURM_CONF=$cluster/slurm.conf
daemon slurmctld slurmctld -D -c -f "$SLURM_CONF"
daemon slurmd slurmd -D -f "$SLURM_CONF"
for _ in $(seq 300); do
  [ "$(sinfo -h -o %t 2>/dev/null)" = "idle" ] && break
  sleep 0.1
done
[ "$(sinfo -h -o %t 2>/dev/null)" = "idle" ] ||
  fail "the node did not come up: $(sinfo 2>&1; tail -n 20 "$cluster"/slurm*.log)"

step "cluster up; the unsharded run"
start_sim "${union_exchange[@]}"
run_whole

export FLAKY_REAL_BIN=$TOLVARENT_E2E_BIN FLAKY_MARK=$work/tries FLAKY_SHARD=2
export TOLVARENT_BIN=$repo/tests/deploy/flaky-bin.sh TOLVARENT_RETRY_PAUSE=1
export TOLVARENT_OUT_DIR=$work/results

step "submit.sh 3 --wait"
# 1. Submitted from the work directory with a relative output path, as users do.
(cd "$work" && FLAKY_FAILURES=1 TOLVARENT_OUT_DIR=results TOLVARENT_MAX_RUNNING=3 \
  "$repo/deploy/slurm/submit.sh" 3 --wait --output="$work/task-%A_%a.out") >"$work/ok.log" 2>&1 ||
  fail "submit.sh failed: $(cat "$work/ok.log" "$work"/task-*.out)"
job=$(sed -n 's/^sweep: job \([0-9]*\),.*/\1/p' "$work/ok.log")
dir=$work/results/$job
[ -n "$job" ] && [ -d "$dir" ] || fail "no run directory: $(cat "$work/ok.log")"
[ "$(wc -l <"$work/tries")" -eq 2 ] || fail "task 2 ran $(wc -l <"$work/tries") times, expected 2"
grep -q "shard 2 of 3, try 1 of 3 ended with status 1" "$work/task-${job}_2.out" ||
  fail "the failed try was not reported: $(cat "$work/task-${job}_2.out")"
grep -q "complete, 3 shards, $union_rows result rows" "$dir"/finish-*.out ||
  fail "the afterok job did not find the sweep complete: $(cat "$dir"/finish-*.out)"
"$repo/deploy/check-complete.sh" "$dir" 3 >/dev/null || fail "the completeness check fails"
for k in 0 1 2; do
  grep -q "\"shards\": 3,\$" "$dir/summary-$k.json" || fail "summary-$k.json: $(cat "$dir/summary-$k.json")"
done
expect_union_is_whole "$dir" "$union_rows"

# 2. Shard 1 of 2 fails on its three tries; one instrument keeps them short.
step "submit.sh 2 --wait, shard 1 failing"
rm -f "$work/tries"
(cd "$work" && FLAKY_FAILURES=3 FLAKY_SHARD=1 TOLVARENT_ARGS="-max-symbols 1" \
  "$repo/deploy/slurm/submit.sh" 2 --wait --output="$work/bad-%A_%a.out") >"$work/bad.log" 2>&1
status=$?
[ "$status" -ne 0 ] || fail "submit.sh reported success for a failing task: $(cat "$work/bad.log")"
[ "$(wc -l <"$work/tries")" -eq 3 ] || fail "the task ran $(wc -l <"$work/tries") times, expected 3"
bad=$(sed -n 's/^sweep: job \([0-9]*\),.*/\1/p' "$work/bad.log")
dir=$work/results/$bad
grep -q "\"symbols\": 1,\$" "$dir/summary-0.json" ||
  fail "TOLVARENT_ARGS did not reach the program: $(cat "$dir/summary-0.json")"
[ ! -e "$dir/summary-1.json" ] || fail "the failing shard has a summary"
grep -q "try 3 of 3 ended with status 1" "$work/bad-${bad}_1.out" 2>/dev/null ||
  fail "task output: $(cat "$work"/bad-*.out)"
grep -qxF "tolvarent: shard 1 of 2 failed after 3 tries; once the job has ended, deploy/resume.sh $dir re-runs it" \
  "$work/bad-${bad}_1.out" || fail "the task's last line names no resume: $(cat "$work/bad-${bad}_1.out")"
grep -qF "sweep: job $bad ended with status" "$work/bad.log" &&
  grep -qF "; deploy/resume.sh $dir re-runs what is missing" "$work/bad.log" ||
  fail "submit.sh's failure line names no resume: $(cat "$work/bad.log")"
check=$(sed -n 's/^check: job \([0-9]*\),.*/\1/p' "$work/bad.log")
state=$(scontrol show job "$check" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p')
[ "$state" = "CANCELLED" ] || fail "the check job is $state, expected CANCELLED"

# 3. The fourth try of shard 1 succeeds; shard 0 must not run again. The run
#    was submitted with --wait and --output, so the resumed one is too.
step "resume.sh"
FLAKY_FAILURES=3 FLAKY_SHARD=1 FLAKY_RUNS=$work/runs "$repo/deploy/resume.sh" "$dir" >"$work/resume.log" 2>&1 ||
  fail "resume failed: $(cat "$work/resume.log" "$dir"/finish-*.out)"
[ "$(cat "$work/runs")" = 1 ] || fail "resume ran shards $(paste -sd, "$work/runs"), expected 1 alone"
resumed=$(sed -n 's/^sweep: job \([0-9]*\), shards 1 of 2, into .*/\1/p' "$work/resume.log")
[ -n "$resumed" ] || fail "resume output: $(cat "$work/resume.log")"
[ -f "$work/bad-${resumed}_1.out" ] && ! compgen -G "$work/bad-${resumed}_0.out" >/dev/null ||
  fail "the resumed array is not shard 1 alone: $(ls "$work")"
grep -q "\"shards\": 2,\$" "$dir/summary-1.json" || fail "summary-1.json: $(cat "$dir/summary-1.json")"
grep -q "complete, 2 shards" "$dir"/finish-*.out || fail "the check after the resume: $(cat "$dir"/finish-*.out)"

step "slurm recipe: retried, complete, union equals the unsharded run; a failing task fails and is resumed alone"
