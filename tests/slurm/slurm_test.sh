#!/usr/bin/env bash
# Starts a Slurm cluster of its own on four test hosts (network namespaces made by
# tests/hosts/netns.sh): slurmctld on the first host, a munged (one key for all) and a slurmd on
# each, configuration, state and logs in a temporary folder. Runs range_sum in it by direct launch
# (srun with the right MPI plugin, and without it), as a batch job whose script calls mpiexec (and
# examples/sites/range_sum.sbatch as it stands), and outside any step (alone in a batch script,
# in an salloc shell), checks each run against the independent model and where each process ran,
# and removes the hosts and every daemon.
# Then --hosts by direct launch, two tasks a host, by block, by cyclic and by srun's default: the
# host lines and the host of every node against the test's own model of the distribution, and
# the tasks' own record of their hosts against it too; and with the step's plan tampered with
# for the tasks (SLURM_DISTRIBUTION, SLURM_STEP_NODELIST), which range_sum must catch: status 6
# and the first node that is not where the plan puts it.
# Then one node of a direct launch is stopped or killed, with and without --kill-on-bad-exit.
# Usage: slurm_test.sh PYTHON CHECK_RUN MPIEXEC PROGRAM PRELOAD
# PRELOAD is the fault tests' library, which stops or kills the chosen node.
# Exits 77 (skipped) where such a cluster cannot be started.
set -u
python=$1 check_run=$2 mpiexec=$3 program=$4 preload=$5
here=$(cd "$(dirname "$0")" && pwd)

skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "the test cluster's daemons and hosts need root"
for tool in munged mungekey slurmctld slurmd srun sbatch salloc sinfo; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (Debian packages munge, slurm-wlm)"
done
command -v ip >/dev/null || skip "iproute2 (ip) is not installed"
command -v unshare >/dev/null || skip "unshare (util-linux) is not installed"

# Names and addresses of this test's own, apart from the other host tests'.
# shellcheck disable=SC2034 # read by netns.sh
NETNS_PREFIX=rq
NETNS_SUBNET=10.253.$(($$ % 250)).0/24
. "$here/../hosts/netns.sh"
. "$here/cluster.sh"

# The folders of earlier runs that were killed too hard to remove their own.
remove_stale_folders() {
  local folder
  for folder in /var/tmp/range_sum-slurm.*; do
    [ -f "$folder/owner" ] || continue
    kill -0 "$(cat "$folder/owner")" 2>/dev/null || rm -rf "$folder"
  done
}

dir=
# Every daemon and job step lives in the test hosts, so removing them ends them all.
stop_cluster() {
  remove_hosts
  [ -n "$dir" ] && rm -rf "$dir"
}
trap stop_cluster EXIT
trap 'exit 130' INT TERM
remove_stale_hosts
remove_stale_folders
# Not in /tmp, which each node has its own of.
dir=$(mktemp -d /var/tmp/range_sum-slurm.XXXXXX)
echo $$ >"$dir/owner"
make_hosts 4 || skip "could not make network namespaces here"
hosts=("${NETNS_HOSTS[@]}")
first=${hosts[0]}
net=${NETNS_SUBNET%.0/24}

# Prints the last lines of every daemon's log and of the last batch job's output.
show_logs() {
  local log
  for log in "$dir"/*.log "$dir"/job.out "$dir"/job.err; do
    [ -f "$log" ] || continue
    echo "--- ${log##*/}"
    tail -n 25 "$log"
  done
}
fail_start() {
  echo "the test cluster did not start: $*; its logs:"
  show_logs
  exit 1
}

# Every name the cluster uses must resolve on every host to that host's address: MPICH's hydra
# proxies reach their mpiexec by its host's name, and one that cannot resolve it ends while its
# mpiexec waits for it until the job's time limit.
for host in "${hosts[@]}"; do
  for i in "${!hosts[@]}"; do
    name=${hosts[$i]} addr=$net.$((i + 1))
    got=$(in_host "$host" getent hosts "$name" | awk '{print $1; exit}')
    if [ "$got" != "$addr" ]; then
      echo "host name $name does not resolve to $addr on $host" \
        "(getent hosts gave '${got:-nothing}'); it must be in /etc/netns/$host/hosts," \
        "which ip netns exec binds over /etc/hosts, and /etc/nsswitch.conf must read hosts" \
        "from files"
      exit 1
    fi
  done
done

case "$("$mpiexec" --version 2>&1)" in
*HYDRA*)
  # MPICH speaks PMI; Slurm serves it through its pmi2 plugin. Without it, or through PMIx, which
  # MPICH does not read, each process starts alone: range_sum must say so.
  good_mpi=pmi2 wrong_mpis=(none pmix) wrong_outcome=mismatch pty_outcome=good
  # Slurm's PMI-2 leaves the step to srun, which waits for a stopped task until the time limit
  # and, without --kill-on-bad-exit, lets the others go on when one is killed.
  fault_cases=("STOP||srun-waits" "STOP|--kill-on-bad-exit=1|deadline" "KILL||deadline"
    "KILL|--kill-on-bad-exit=1|death")
  # As on the three-host test: TCP between hosts, shared memory within one.
  export UCX_TLS=tcp,sm,self UCX_NET_DEVICES=eth0 FI_PROVIDER=tcp FI_TCP_IFACE=eth0
  ;;
*OpenRTE*)
  # Debian's Open MPI has PMIx, not PMI-2; without PMIx Open MPI 4 refuses to start under srun.
  good_mpi=pmix wrong_mpis=(none pmi2) wrong_outcome=mpi-refusal
  # Run by hand inside a step of srun --pty, Open MPI takes itself for one of the step's tasks,
  # launched without a plugin, and refuses as it does there.
  pty_outcome=mpi-refusal
  # Slurm's PMIx server aborts the step when a task that joined it ends before it is finalized:
  # a killed task at once, a stopped one once the others have given up.
  fault_cases=("STOP||deadline" "STOP|--kill-on-bad-exit=1|deadline" "KILL||death"
    "KILL|--kill-on-bad-exit=1|death")
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
  ;;
*)
  # Open MPI 5 starts each process without PMIx as a world of one, which range_sum must catch;
  # by hand in the shell of srun --pty it is such a world too, which is what that shell asks for.
  good_mpi=pmix wrong_mpis=(none pmi2) wrong_outcome=mismatch pty_outcome=good
  # Through PMIx, as for Open MPI 4: the step is aborted when a task ends before its finalize.
  fault_cases=("STOP||deadline" "STOP|--kill-on-bad-exit=1|deadline" "KILL||death"
    "KILL|--kill-on-bad-exit=1|death")
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
  # Its launcher (PRRTE) binds each node's processes to that node's first cores, which on these
  # nodes are the same few cores of one machine; and told to oversubscribe without a mapping
  # policy (PRTE_MCA_rmaps_default_mapping_policy=:OVERSUBSCRIBE, as a one-host environment may
  # be), it maps a whole batch job onto the job's first node.
  export PRTE_MCA_hwloc_default_binding_policy=none PRTE_MCA_rmaps_default_mapping_policy=slot
  ;;
esac

start_cluster "$dir" "$program" "$check_run" "$here" "$PWD" || fail_start "$CLUSTER_FAILURE"
echo "test cluster up: ${hosts[*]} on $NETNS_SUBNET, direct launch by --mpi=$good_mpi"
# Unavailable plugins are left out of the wrong ones, not failed.
plugins=$(in_host "$first" srun --mpi=list 2>&1)
for i in "${!wrong_mpis[@]}"; do
  [[ "$plugins" == *"${wrong_mpis[$i]}"* ]] || unset "wrong_mpis[$i]"
done

# Notes the host of every process it starts, independently of what the program prints.
cat >"$dir/wrapper.sh" <<WRAP
#!/bin/sh
uname -n >>"$dir/placement"
exec "$program" "\$@"
WRAP
# The batch script that doc/guide.md shows, with the launcher filled in and the wrapper first.
cat >"$dir/job.sh" <<JOB
#!/bin/sh
exec "$mpiexec" "$dir/wrapper.sh" "\$@"
JOB
# A batch script that runs the program itself, outside any step: a world of one.
cat >"$dir/alone.sh" <<JOB
#!/bin/sh
exec "$dir/wrapper.sh" "\$@"
JOB
chmod +x "$dir/wrapper.sh" "$dir/job.sh" "$dir/alone.sh"
# The site's batch script runs as it stands, with mpiexec and range_sum found on PATH, as a site's
# module puts them there: the launcher by its own path (hydra finds its proxy beside it), and the
# wrapper as range_sum.
example=$here/../../examples/sites/range_sum.sbatch
mkdir "$dir/site-bin"
printf '#!/bin/sh\nexec %q "$@"\n' "$mpiexec" >"$dir/site-bin/mpiexec"
chmod +x "$dir/site-bin/mpiexec"
ln -s "$dir/wrapper.sh" "$dir/site-bin/range_sum"

# Prints the program and launcher processes still running on any host.
left_on_hosts() {
  local host pid
  for host in "${hosts[@]}"; do
    for pid in $(ip netns pids "$host" 2>/dev/null); do
      case "$(cat "/proc/$pid/comm" 2>/dev/null)" in
      range_sum | wrapper.sh | mpiexec* | orted | prterun | prted | hydra_pmi_proxy)
        echo "$host:$pid"
        ;;
      esac
    done
  done
}

failed=0
# launch|nodes|tasks|argument|outcome. srun:PLUGIN starts the tasks directly; mpiexec is a batch
# job whose script calls mpiexec; example is examples/sites/range_sum.sbatch, whose own lines ask
# for 8 tasks (on two of these 4-CPU nodes) and N; alone and salloc run the program once outside
# any step, where
# Slurm's variables speak of the whole allocation. Outcomes: good (the model's plain run, or
# refused argument), mismatch (singleton worlds caught), mpi-refusal (MPI_Init refuses).
cases=(
  "srun:$good_mpi|1|4|10|good" # the one-node cases: the worked example, the whole range, a refusal
  "srun:$good_mpi|1|4|2147483647|good"
  "srun:$good_mpi|1|4|NONE|good"
  "mpiexec|1|4|10|good"
  "mpiexec|1|4|2147483647|good"
  "mpiexec|1|4|NONE|good"
  "srun:$good_mpi|4|16|2147483647|good" # across the four nodes
  "srun:$good_mpi|4|16|100|good"
  "srun:$good_mpi|4|16|NONE|good"
  "mpiexec|4|16|2147483647|good"
  "example|2|8|2147483647|good"
  "alone|4|16|10|good"
  "salloc|4|16|10|good"
  # by hand in the shell of srun --pty, whose step has the allocation's tasks
  "pty|4|16|10|$pty_outcome"
)
for mpi in "${wrong_mpis[@]}"; do cases+=("srun:$mpi|4|16|10|$wrong_outcome"); done

for case in "${cases[@]}"; do
  IFS='|' read -r launch nodes tasks arg outcome <<<"$case"
  if [ "$arg" = NONE ]; then model=() args=(); else model=(--arg="$arg") args=("$arg"); fi
  # Every job carries a time limit, so that Slurm itself ends one that hangs.
  alloc=(-N "$nodes" -n "$tasks" --time=1)
  out=$dir/job
  case "$launch" in
  srun:*) command=(srun --mpi="${launch#srun:}" "${alloc[@]}" "$dir/wrapper.sh") ;;
  mpiexec | alone)
    [ "$launch" = mpiexec ] && script=$dir/job.sh || script=$dir/alone.sh
    # The job's own output goes to files; sbatch --wait exits with the job's status.
    batch=$(printf '%q ' sbatch --wait --quiet "${alloc[@]}" -o "$out.out" -e "$out.err" \
      "$script" "${args[@]}")
    command=(sh -c "rm -f '$out.out' '$out.err'; $batch; status=\$?; cat '$out.out';
      cat '$out.err' >&2; exit \$status")
    args=()
    ;;
  example)
    # From a folder of its own, where the script's --output puts the job's output (its standard
    # error too); nothing on sbatch's command line but the wait.
    command=(sh -c "rm -rf '$dir/example' && mkdir '$dir/example' && cd '$dir/example' &&
      PATH='$dir/site-bin':\$PATH sbatch --wait --quiet '$example'; status=\$?;
      cat range_sum-*.out; exit \$status")
    args=()
    ;;
  salloc) command=(salloc --quiet "${alloc[@]}" "$dir/wrapper.sh") ;;
  pty)
    # srun --pty wants a terminal, which script(1) gives it; the terminal ends lines with CR and
    # echoes the NUL that srun sends it as "^@". The shell of the step's first task runs the
    # program by hand; the others, which have no terminal, end at once, as an interactive one would.
    inner=$(printf '%q ' salloc --quiet "${alloc[@]}" srun --pty sh -c \
      "[ \"\$SLURM_PROCID\" != 0 ] || $dir/wrapper.sh \"\$@\"" sh "${args[@]}")
    command=(bash -c "set -o pipefail; script -qec $(printf '%q' "$inner") /dev/null |
      tr -d '\r' | sed 's/^\^@//'")
    args=()
    ;;
  esac
  case "$launch" in
  srun:* | mpiexec | example) processes=$tasks per=$((tasks / nodes)) ;;
  *) processes=1 nodes=1 per=1 ;;
  esac
  expect=()
  case "$outcome" in
  mismatch) expect=(--expect=world) ;;
  mpi-refusal) expect=(--expect=mpi-refusal) ;;
  esac
  echo "== $case"
  rm -f "$dir/placement"
  started=$SECONDS
  report=$("$python" "$check_run" --nodes "$processes" "${model[@]}" "${expect[@]}" --timeout 60 \
    -- "$here/../hosts/on_host" "$first" "${command[@]}" "${args[@]}" 2>&1)
  status=$?
  echo "$report ($((SECONDS - started)) s)"
  if [[ "$report" == *"no end within"* ]]; then
    echo "a job did not end: the cluster is broken; its logs:"
    show_logs
    exit 1
  fi
  [ "$status" -eq 0 ] || failed=1
  # Where the processes ran, as the hosts themselves name it: an equal share on each node.
  placement=$(sort "$dir/placement" 2>/dev/null | uniq -c | awk '{print $1}' | tr '\n' ' ')
  want=$(printf "$per %.0s" $(seq "$nodes"))
  if [ "$placement" != "$want" ]; then
    echo "processes per host: ${placement:-none}, expected $want"
    failed=1
  fi
  for _ in $(seq 50); do [ -z "$(left_on_hosts)" ] && break; sleep 0.1; done
  if [ -n "$(left_on_hosts)" ]; then
    echo "still running on the hosts 5 s after the run: $(left_on_hosts)"
    failed=1
  fi
done
# --hosts under srun, two tasks a host, each run checked against the model with the host of
# every rank as the test's own model of Slurm's distribution gives it: block fills each host of
# the step's list in turn, cyclic deals one task to each host in turn (no -m: block, Slurm's
# default, and then srun sets no SLURM_DISTRIBUTION). A good run's tasks record their hosts by
# SLURM_PROCID, which must be the model's placement. Then the tasks are started with the step's
# plan tampered with (SLURM_DISTRIBUTION or SLURM_STEP_NODELIST set for them by env), so that
# node 0 reads another plan than the one srun placed them by: status 6 and node 0's line naming
# the first node, by rank, whose host differs from the plan's, and the host it should be on.
# The cases run at once, each on two CPUs of every host, as many as the cluster holds (srun
# --quiet: that a job waits for resources is no line of the run).
# slurm_placement NAME DISTRIBUTION HOST...: sets the array NAME to the host of each task, two a
# host.
slurm_placement() {
  local -n placed_tasks=$1
  local distribution=$2 host
  shift 2
  placed_tasks=()
  if [ "$distribution" = block ]; then
    for host; do placed_tasks+=("$host" "$host"); done
  else
    placed_tasks=("$@" "$@")
  fi
}
cat >"$dir/ranked.sh" <<WRAP
#!/bin/sh
uname -n >"\$RANKED/\$SLURM_PROCID"
exec "$program" "\$@"
WRAP
chmod +x "$dir/ranked.sh"
rotated=$(IFS=,; echo "${hosts[*]:1},${hosts[0]}")
# srun's -m (none: its default)|what env sets for the tasks
placement_cases=("block|" "cyclic|" "|" "block|SLURM_DISTRIBUTION=cyclic"
  "cyclic|SLURM_DISTRIBUTION=block" "block|SLURM_STEP_NODELIST=$rotated")
placement_case() {
  local at=$1 distribution tampered actual=() plan=() plan_hosts=("${hosts[@]}") rank expect=()
  local line recorded
  IFS='|' read -r distribution tampered <<<"${placement_cases[$at]}"
  slurm_placement actual "${distribution:-block}" "${hosts[@]}"
  case "$tampered" in
  SLURM_DISTRIBUTION=*) slurm_placement plan "${tampered#*=}" "${hosts[@]}" ;;
  SLURM_STEP_NODELIST=*)
    IFS=, read -r -a plan_hosts <<<"${tampered#*=}"
    slurm_placement plan "${distribution:-block}" "${plan_hosts[@]}"
    ;;
  *) plan=("${actual[@]}") ;;
  esac
  for rank in "${!actual[@]}"; do [ "${actual[$rank]}" = "${plan[$rank]}" ] || break; done
  if [ "${actual[$rank]}" != "${plan[$rank]}" ]; then
    line="range_sum: node 0 (host ${actual[0]}): the nodes are not where the launcher put them:"
    line+=" node $rank (host ${actual[$rank]}) is not where the step's plan puts it: it should"
    line+=" be on host ${plan[$rank]}"
    expect=(--expect=misplaced "--line-like=$(sed 's/[][().*+?^$|\{}]/\\&/g' <<<"$line")")
  fi
  mkdir "$dir/ranked-$at"
  echo "== srun --mpi=$good_mpi -m ${distribution:-(none)}, 8 tasks, --hosts;" \
    "${tampered:-nothing} for the tasks: ${expect[0]:-good}, placed $(IFS=,; echo "${actual[*]}")"
  "$python" "$check_run" --nodes 8 --arg=2147483647 --options=--hosts "${expect[@]}" \
    "--placement=$(IFS=,; echo "${actual[*]}")" --remote-hosts --timeout 60 -- \
    "$here/../hosts/on_host" "$first" srun --quiet --mpi="$good_mpi" -N 4 -n 8 \
    --ntasks-per-node=2 ${distribution:+-m "$distribution"} --time=1 env RANKED="$dir/ranked-$at" \
    ${tampered:+"$tampered"} "$dir/ranked.sh" --hosts 2147483647 || return 1
  recorded=$(for rank in "${!actual[@]}"; do cat "$dir/ranked-$at/$rank"; done | paste -sd, -)
  [ "$recorded" = "$(IFS=,; echo "${actual[*]}")" ] ||
    { echo "srun placed the tasks on $recorded, not as the model says"; return 1; }
}
pids=() started=$SECONDS
for at in "${!placement_cases[@]}"; do
  placement_case "$at" >"$dir/placement-case-$at" 2>&1 &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
for at in "${!placement_cases[@]}"; do cat "$dir/placement-case-$at"; done
echo "(the --hosts cases at once: $((SECONDS - started)) s)"
for _ in $(seq 50); do [ -z "$(left_on_hosts)" ] && break; sleep 0.1; done
[ -z "$(left_on_hosts)" ] || { echo "left after the --hosts runs: $(left_on_hosts)"; failed=1; }

# One node of a direct launch stopped or killed before its sum is sent, every node with a deadline
# of 5 s: the others give up, or the step ends them; --kill-on-bad-exit=1 ends the step when the
# first task fails. fault_cases (above, per MPI plugin) lists: what happens to node 5|srun's
# option|what the run must show.
for case in "${fault_cases[@]}"; do
  IFS='|' read -r how option outcome <<<"$case"
  expect=(--expect=deadline=5)
  [ "$outcome" = death ] && expect=(--expect=death)
  echo "== srun --mpi=$good_mpi ${option:-(no --kill-on-bad-exit)}, node 5 cued to $how"
  started=$SECONDS
  report=$("$python" "$check_run" --nodes 16 --arg=2147483647 "${expect[@]}" --timeout 20 -- \
    "$NETNS_HERE/on_host" "$first" srun --mpi="$good_mpi" -N 4 -n 16 --time=1 \
    ${option:+"$option"} env LD_PRELOAD="$preload" RANGE_SUM_KILL_RANK=5 RANGE_SUM_KILL_AT=gather \
    RANGE_SUM_KILL_SIGNAL="$how" RANGE_SUM_TIMEOUT=5 "$program" 2147483647 2>&1)
  status=$?
  echo "$report ($((SECONDS - started)) s)"
  [ "$status" -eq 0 ] || failed=1
  waited=no
  [[ "$report" == *"the launcher had not"* ]] && waited=yes
  if [ "$outcome" = srun-waits ]; then
    # What is left is the stopped task alone, until the time limit (here the job is cancelled).
    [ "$waited" = yes ] || { echo "srun did not wait for the stopped task"; failed=1; }
    left=$(left_on_hosts | wc -l)
    [ "$left" -eq 1 ] ||
      { echo "expected the stopped task alone left, found: $(left_on_hosts)"; failed=1; }
    in_host "$first" scancel --full --quiet "$(in_host "$first" squeue -h -o %i | head -n 1)"
  elif [ "$waited" = yes ]; then
    echo "srun did not end by itself"
    failed=1
  fi
  for _ in $(seq 100); do [ -z "$(left_on_hosts)" ] && break; sleep 0.1; done
  if [ -n "$(left_on_hosts)" ]; then
    echo "still running on the hosts 10 s after the run: $(left_on_hosts)"
    failed=1
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "the cluster's logs:"
  show_logs
fi
exit $failed
