# shellcheck shell=bash
# Sourced after tests/hosts/netns.sh, once its hosts are made: starts a Slurm cluster on them,
# slurmctld on the first host, a munged (one key for all) and a slurmd on each, its
# configuration, state and logs in a folder of the caller's. Every daemon lives in the hosts, so
# removing the hosts (remove_hosts) ends them all.

# start_cluster DIR [PATH...]: starts the cluster on NETNS_HOSTS with its files in DIR, which
# must exist and lie outside /tmp, since every node gets a /tmp of its own; each PATH under /tmp
# stays visible on the nodes at its own path. Exports SLURM_CONF. Returns 0 once every node is
# idle; otherwise 1, with the reason in CLUSTER_FAILURE and the daemons' logs in DIR/*.log.
# shellcheck disable=SC2034 # CLUSTER_FAILURE is the caller's to read
start_cluster() {
  local dir=$1 hosts=("${NETNS_HOSTS[@]}") first=${NETNS_HOSTS[0]} net=${NETNS_SUBNET%.0/24}
  local i host sockets node_mounts mounts path top controller pid slurmds=()
  shift
  export SLURM_CONF=$dir/slurm.conf
  {
    cat <<CONF
ClusterName=rangesum
SlurmctldHost=$first($net.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool-%n
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd-%n.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
MpiDefault=none
ReturnToService=2
KillWait=5
SlurmdParameters=config_overrides
NodeName=DEFAULT CPUs=4 State=UNKNOWN
CONF
    # Four CPUs each, so that sixteen tasks fit on a two-core machine, four on every node.
    for i in "${!hosts[@]}"; do echo "NodeName=${hosts[$i]} NodeAddr=$net.$((i + 1))"; done
    echo "PartitionName=test Nodes=ALL Default=YES MaxTime=5 State=UP OverSubscribe=FORCE"
  } >"$SLURM_CONF"
  mkdir -p "$dir/state" "$dir/machine-tmp"

  mungekey -c -k "$dir/munge.key" >&2 || { CLUSTER_FAILURE="mungekey failed"; return 1; }
  # A munged on every host, all with the one key. Its socket is a file, which the hosts share:
  # the first host's is in munge/, where the commands run on that host find it, and every other
  # slurmd mounts its own host's folder over munge/ (below).
  for host in "${hosts[@]}"; do
    sockets=$dir/munge-$host
    [ "$host" = "$first" ] && sockets=$dir/munge
    mkdir -p "$sockets"
    in_host "$host" munged --foreground --force --socket="$sockets/socket" \
      --key-file="$dir/munge.key" --log-file="$dir/munged-$host.log" \
      --pid-file="$sockets/pid" --seed-file="$sockets/seed" >>"$dir/munged-$host.log" 2>&1 &
  done
  in_host "$first" slurmctld -D -i -f "$SLURM_CONF" >>"$dir/slurmctld.log" 2>&1 &
  controller=$!
  # Each slurmd, and so each job step on its node, gets a /tmp and a /dev/shm of its own, as on a
  # real cluster: Slurm's PMIx plugin makes the same folder in /tmp on every node of a step, and
  # the MPIs keep their session files there. And ip netns exec mounts a sysfs of the namespace's
  # own, without the cgroup tree that slurmd reads even when it uses no cgroup plugin: this
  # machine's tree is mounted there again.
  node_mounts=$(awk '$2 ~ "^/sys/fs/cgroup" {
      printf "mkdir -p %s && mount -t %s -o %s %s %s && ", $2, $3, $4, $1, $2 }' /proc/self/mounts)
  # The given paths under /tmp (a clone or build tree there, the working folder that steps start
  # in) stay visible on the nodes: the machine's /tmp is bound aside, and those folders back at
  # their own paths on the node's new /tmp.
  node_mounts+="mount --bind /tmp '$dir/machine-tmp' && "
  node_mounts+="mount -t tmpfs -o mode=1777,size=1g tmpfs /tmp && "
  for path in "$@"; do
    path=$(realpath -m "$path")
    [[ "$path" == /tmp/?* ]] || continue
    top=${path#/tmp/}
    top=${top%%/*}
    node_mounts+="mkdir -p '/tmp/$top' && mount --bind '$dir/machine-tmp/$top' '/tmp/$top' && "
  done
  node_mounts+="mount -t tmpfs -o mode=1777,size=1g tmpfs /dev/shm"
  for host in "${hosts[@]}"; do
    mkdir -p "$dir/spool-$host"
    mounts=$node_mounts
    [ "$host" = "$first" ] || mounts+=" && mount --bind '$dir/munge-$host' '$dir/munge'"
    in_host "$host" sh -c "$mounts"' && exec "$@"' sh \
      slurmd -D -f "$SLURM_CONF" -N "$host" >>"$dir/slurmd-$host.log" 2>&1 &
    slurmds+=($!)
  done
  # Up when every node is idle; each query is bounded, since sinfo retries for long against a
  # controller that is not there, and a controller that died ends the wait.
  for _ in $(seq 60); do
    [ "$(cluster_idle_nodes)" -eq "${#hosts[@]}" ] && return 0
    kill -0 "$controller" 2>/dev/null || { CLUSTER_FAILURE="slurmctld ended"; return 1; }
    for pid in "${slurmds[@]}"; do
      kill -0 "$pid" 2>/dev/null || { CLUSTER_FAILURE="a slurmd ended"; return 1; }
    done
    sleep 0.5
  done
  [ "$(cluster_idle_nodes)" -eq "${#hosts[@]}" ] && return 0
  CLUSTER_FAILURE="not every node became idle within 30 s"
  return 1
}

# Prints how many of the cluster's nodes are idle.
cluster_idle_nodes() {
  in_host "${NETNS_HOSTS[0]}" timeout -k 1 5 sinfo -h -N -t idle -o %N 2>/dev/null | sort -u |
    wc -l
}
