#!/usr/bin/env bash
# Starts a one-node Slurm cluster of its own (munged, slurmctld and slurmd with configuration,
# state, logs and ports in a temporary folder), runs range_sum in it by direct launch (srun) and as
# a batch job whose script calls mpiexec, checks each run against the independent model, and stops
# every daemon it started.
# Usage: slurm_test.sh PYTHON CHECK_RUN MPIEXEC PROGRAM
# Exits 77 (skipped) where such a cluster cannot be started.
set -u
python=$1 check_run=$2 mpiexec=$3 program=$4

skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "the test cluster's daemons run as root"
for tool in munged mungekey slurmctld slurmd srun sbatch sinfo; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (Debian packages munge, slurm-wlm)"
done

dir=$(mktemp -d /tmp/range_sum-slurm.XXXXXX)
pids=()
jobs_left() { timeout -k 1 5 squeue -h -o %A 2>/dev/null; }
stop_cluster() {
  local pid
  # Jobs first, while slurmd can still end their steps: a step outlives the daemons otherwise.
  if [ -n "${SLURM_CONF:-}" ] && [ -n "$(jobs_left)" ]; then
    jobs_left | xargs -r timeout -k 1 10 scancel --full 2>/dev/null
    for _ in $(seq 100); do [ -z "$(jobs_left)" ] && break; sleep 0.1; done
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    # A daemon that ignores the polite request for five seconds is killed.
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  done
  pids=()
  rm -rf "$dir"
}
trap stop_cluster EXIT
trap 'exit 130' INT TERM

fail_start() {
  echo "the test cluster did not start; its logs:"
  tail -n 20 "$dir"/*.log
  exit 1
}

mungekey -c -k "$dir/munge.key" || fail_start
munged --foreground --force --socket="$dir/munge.socket" --key-file="$dir/munge.key" \
  --log-file="$dir/munged.log" --pid-file="$dir/munged.pid" --seed-file="$dir/munged.seed" \
  >>"$dir/munged.log" 2>&1 &
pids+=($!)

host=$(hostname -s)
# Two ports that are free now, below the kernel's range for outgoing connections (32768 up).
free_ports() {
  "$python" - <<'PY'
import random, socket
found = []
for port in random.sample(range(20000, 32000), 2000):
    try:
        with socket.socket() as a, socket.socket() as b:
            a.bind(("0.0.0.0", port))
            b.bind(("0.0.0.0", port + 1))
    except OSError:
        continue
    print(port)
    break
PY
}
port=$(free_ports)
[ -n "$port" ] || fail_start
# The node claims at least four CPUs, so that four tasks fit on a two-core machine.
cpus=$(nproc)
[ "$cpus" -ge 4 ] || cpus=4
case "$("$mpiexec" --version 2>&1)" in
*HYDRA*) direct_mpi=pmi2 ;; # MPICH speaks PMI; Slurm serves it through its pmi2 plugin
*)
  direct_mpi=pmix # Debian's Open MPI has PMIx, not PMI-2
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
  ;;
esac
export SLURM_CONF=$dir/slurm.conf
cat >"$SLURM_CONF" <<CONF
ClusterName=rangesum
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge.socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
MpiDefault=$direct_mpi
ReturnToService=2
SlurmdParameters=config_overrides
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP OverSubscribe=FORCE
CONF
mkdir -p "$dir/state" "$dir/spool"
slurmctld -D -i -f "$SLURM_CONF" >>"$dir/slurmctld.log" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" -N "$host" >>"$dir/slurmd.log" 2>&1 &
pids+=($!)
# Up when the node is idle; each query is bounded, since sinfo retries for long against a
# controller that is not there, and a controller that died (a port taken meanwhile) ends the wait.
node_state() { timeout -k 1 5 sinfo -h -n "$host" -o %t 2>/dev/null; }
for _ in $(seq 60); do
  [ "$(node_state)" = idle ] && break
  kill -0 "${pids[1]}" 2>/dev/null || fail_start
  sleep 0.5
done
[ "$(node_state)" = idle ] || fail_start
echo "test cluster up: $host, ports $port and $((port + 1)), $cpus CPUs, direct launch by $direct_mpi"

# The batch script the README shows, with the program and the launcher filled in.
cat >"$dir/job.sh" <<JOB
#!/bin/sh
exec "$mpiexec" "$program" "\$@"
JOB
chmod +x "$dir/job.sh"

failed=0
# nodes|argument: the worked example, the whole range, a refusal.
for case in "4|10" "4|2147483647" "4|NONE"; do
  nodes=${case%%|*} arg=${case#*|}
  if [ "$arg" = NONE ]; then model=(--no-arg) args=(); else model=(--arg="$arg") args=("$arg"); fi
  echo "== srun -n $nodes range_sum ${args[*]}"
  "$python" "$check_run" --nodes "$nodes" "${model[@]}" --timeout 90 -- \
    srun -n "$nodes" "$program" "${args[@]}" || failed=1
  echo "== sbatch --wait -n $nodes job.sh ${args[*]}"
  out=$dir/job-$nodes-$arg
  # The job's own output goes to files; sbatch --wait exits with the job's status.
  batch=$(printf '%q ' sbatch --wait --quiet -n "$nodes" -o "$out.out" -e "$out.err" \
    "$dir/job.sh" "${args[@]}")
  "$python" "$check_run" --nodes "$nodes" "${model[@]}" --timeout 120 -- \
    sh -c "$batch; status=\$?; cat '$out.out'; cat '$out.err' >&2; exit \$status" || failed=1
done
exit $failed
