#!/usr/bin/env bash
# A real single-node Slurm cluster on this machine: munged, slurmctld and
# slurmd started here (no systemd), each with its state, spool, sockets and
# logs in a scratch folder, on ports of their own. The example scripts of
# examples/slurm are submitted to it as a user would, and what the jobs
# wrote must be byte-identical to the same runs made here directly.
#
# Exit 0 passed, 1 failed, 77 skipped (not root, or Slurm or munge is not
# installed). The daemons are stopped whatever happens.
# Usage: slurm_test.sh KXRUN EXAMPLES_DIR
set -euo pipefail
kxrun=$(realpath "$1") examples=$(realpath "$2")
timeout_s=${SLURM_TEST_TIMEOUT:-240}

skip() { echo "SKIP: $*"; exit 77; }
[[ $(id -u) == 0 ]] || skip "the daemons run as root (slurmd starts jobs as their user); run as root"
for tool in munged slurmctld slurmd sbatch squeue scontrol sinfo scancel; do
  command -v "$tool" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin command -v "$tool" >/dev/null 2>&1 ||
    skip "$tool is missing (Debian packages slurm-wlm and munge)"
done
export PATH=$PATH:/usr/sbin

# A short path: the daemons' sockets must fit in a socket address.
scratch=$(mktemp -d /tmp/kxslurm.XXXXXX)
pids=()
cluster_up=0
cleanup() {
  local status=$?
  if ((cluster_up)); then
    # Only this cluster's jobs: SLURM_CONF names it.
    scancel --quiet --user=root >/dev/null 2>&1 || true
  fi
  # Newest first: slurmd, slurmctld, munged.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if ((status != 0 && status != 77)); then
    for log in "$scratch"/log/*.log "$scratch"/jobs/*.log; do
      [[ -f "$log" ]] && { echo "--- $log"; tail -n 30 "$log"; }
    done
  fi
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$scratch"/{munge,state,spool,log,jobs,local}
chmod 700 "$scratch"/munge

# --- munge: a key of our own, unless one was left in the scratch folder.
key=$scratch/munge/munge.key
if [[ ! -s "$key" ]]; then
  if command -v mungekey >/dev/null 2>&1; then
    mungekey --create --keyfile="$key" >/dev/null
  else
    dd if=/dev/urandom of="$key" bs=1024 count=1 status=none
  fi
fi
chmod 400 "$key"
socket=$scratch/munge/munge.socket
munged --foreground --force --key-file="$key" --socket="$socket" \
  --pid-file="$scratch/munge/munged.pid" --log-file="$scratch/log/munged.log" \
  --seed-file="$scratch/munge/munged.seed" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -S "$socket" ]] && break; sleep 0.1; done
[[ -S "$socket" ]] || fail "munged did not start"

# --- slurm.conf: this host, its cores, two free ports.
read -r ctl_port node_port < <(/usr/bin/python3 - <<'PY'
import socket
socks = [socket.socket() for _ in range(2)]
for s in socks:
    s.bind(("127.0.0.1", 0))
print(*[s.getsockname()[1] for s in socks])
PY
)
host=$(hostname -s)
cpus=$(nproc)
export SLURM_CONF=$scratch/slurm.conf
cat >"$SLURM_CONF" <<CONF
ClusterName=kxtest
SlurmctldHost=$host
SlurmctldPort=$ctl_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/state/slurmctld.pid
SlurmdPidFile=$scratch/spool/slurmd.pid
SlurmctldLogFile=$scratch/log/slurmctld.log
SlurmdLogFile=$scratch/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
MpiDefault=none
ReturnToService=2
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MinJobAge=600
NodeName=$host CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF

slurmctld -D -f "$SLURM_CONF" >"$scratch/log/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" -N "$host" >"$scratch/log/slurmd.out" 2>&1 &
pids+=($!)
cluster_up=1
state=
for _ in $(seq 300); do
  state=$(sinfo -h -N -o %t 2>/dev/null || true)
  [[ "$state" == idle* ]] && break
  sleep 0.2
done
[[ "$state" == idle* ]] || fail "the node did not come up (state '${state}')"
echo "slurm up: node $host with $cpus cores, slurmctld on port $ctl_port"

# Waits until none of the jobs is queued or running, then checks that
# each completed. A job left waiting for a dependency that failed is a
# failure at once.
wait_jobs() {
  local deadline=$((SECONDS + timeout_s)) queue
  while :; do
    queue=$(squeue -h -j "$(IFS=,; echo "$*")" -o "%i %T %r" 2>/dev/null || true)
    [[ -z "$queue" ]] && break
    [[ "$queue" != *DependencyNeverSatisfied* ]] ||
      fail "a job waits for one that failed: $(tr '\n' ';' <<<"$queue")"
    ((SECONDS < deadline)) || fail "jobs $* still queued or running after ${timeout_s} s"
    sleep 0.5
  done
  local job
  for job in "$@"; do
    # Every task of an array, by its own record.
    while read -r line; do
      [[ "$line" == *JobState=COMPLETED* ]] ||
        fail "job $job did not complete: $(grep -o 'JobState=[A-Z_]*' <<<"$line" | head -1)"
    done < <(scontrol -o show job "$job")
  done
}

# Two cores a task where the machine has them.
per_task=$((cpus >= 2 ? 2 : 1))

# --- one grid in parts: an array of part tasks, then the merge after them.
node=(mandelbulb gridsize=72 power=7)
parts=4
export KXRUN=$kxrun PARTS=$scratch/jobs/parts
part_job=$(sbatch --parsable --array=1-$parts --cpus-per-task=$per_task -D "$scratch/jobs" \
  --output="$scratch/jobs/part.%a.log" "$examples/grid_part.sbatch" "${node[@]}")
merge_job=$(sbatch --parsable --dependency=afterok:"$part_job" --cpus-per-task=$per_task \
  -D "$scratch/jobs" --output="$scratch/jobs/merge.log" \
  "$examples/grid_merge.sbatch" "$scratch/jobs/merged.ply")
echo "submitted parts as job $part_job, the merge as job $merge_job"
wait_jobs "$part_job" "$merge_job"
n=$(ls "$PARTS" | wc -l)
((n == parts)) || fail "$n part files in $PARTS, expected $parts"
"$kxrun" -q "${node[@]}" -o "$scratch/local/whole.ply"
cmp "$scratch/jobs/merged.ply" "$scratch/local/whole.ply" ||
  fail "the merged file of the Slurm jobs differs from the whole run made here"
echo "parts: the merged file of $parts array tasks is the local run's, byte for byte"

echo "PASS"
