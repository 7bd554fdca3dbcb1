#!/usr/bin/env bash
# Holds what bench/launcher_statuses.py measures on, for as long as its standard input stays
# open: test hosts (network namespaces made by tests/hosts/netns.sh), or a four-node Slurm
# cluster on such hosts (set up as tests/slurm/slurm_test.sh does). Then removes the hosts, and
# with them every daemon and process still running there, and the cluster's folder.
# Usage: launcher_statuses_env.sh hosts COUNT PREFIX SUBNET
#        launcher_statuses_env.sh slurm PREFIX SUBNET DIR [PATH...]
# PREFIX is two letters, SUBNET a /24; DIR (created, then removed) holds the cluster's
# configuration, state and logs; each PATH under /tmp stays visible on the cluster's nodes, which
# get a /tmp of their own. Prints "host NAME" for each host, for a cluster "slurm_conf FILE",
# then "ready"; or "failed: WHY" and exits 1.
set -u
here=$(cd "$(dirname "$0")" && pwd)
mode=${1:?usage: launcher_statuses_env.sh hosts|slurm ...}
shift
. "$here/../tests/hosts/netns.sh"

dir=
clean_up() {
  remove_hosts
  if [ -n "$dir" ]; then rm -rf "$dir"; fi
}
trap clean_up EXIT
trap 'exit 130' INT TERM HUP
fail() {
  echo "failed: $*"
  exit 1
}

# Waits for standard input to close: the measuring script has ended, or let go of the hosts.
hold() {
  echo ready
  while read -r _; do :; done
}

case "$mode" in
hosts)
  count=$1 prefix=$2 subnet=$3
  remove_stale_hosts "$prefix"
  make_hosts "$count" "$prefix" "$subnet" >&2 || fail "could not make $count network namespaces"
  for host in "${NETNS_HOSTS[@]}"; do echo "host $host"; done
  hold
  exit 0
  ;;
slurm) ;;
*) fail "unknown mode $mode" ;;
esac

prefix=$1 subnet=$2 dir=$3
shift 3
remove_stale_hosts "$prefix"
for tool in munged mungekey slurmctld slurmd srun sinfo; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (Debian packages munge, slurm-wlm)"
done
mkdir -p "$dir/state" "$dir/machine-tmp" || fail "cannot make $dir"
make_hosts 4 "$prefix" "$subnet" >&2 || fail "could not make network namespaces"
hosts=("${NETNS_HOSTS[@]}")
first=${hosts[0]}
net=${NETNS_SUBNET%.0/24}
conf=$dir/slurm.conf
{
  cat <<CONF
ClusterName=statuses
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
  for i in "${!hosts[@]}"; do echo "NodeName=${hosts[$i]} NodeAddr=$net.$((i + 1))"; done
  echo "PartitionName=test Nodes=ALL Default=YES MaxTime=5 State=UP OverSubscribe=FORCE"
} >"$conf"
mungekey -c -k "$dir/munge.key" >&2 || fail "mungekey failed"
# One munged per host, one key for all; every slurmd but the first host's mounts its own host's
# socket folder over munge/, where the first host's commands find theirs.
for host in "${hosts[@]}"; do
  sockets=$dir/munge-$host
  [ "$host" = "$first" ] && sockets=$dir/munge
  mkdir -p "$sockets"
  in_host "$host" munged --foreground --force --socket="$sockets/socket" \
    --key-file="$dir/munge.key" --log-file="$dir/munged-$host.log" \
    --pid-file="$sockets/pid" --seed-file="$sockets/seed" >>"$dir/munged-$host.log" 2>&1 &
done
in_host "$first" slurmctld -D -i -f "$conf" >>"$dir/slurmctld.log" 2>&1 &
# A /tmp and /dev/shm of each node's own, the machine's cgroup tree that slurmd reads, and the
# given paths under /tmp bound back in.
node_mounts=$(awk '$2 ~ "^/sys/fs/cgroup" {
    printf "mkdir -p %s && mount -t %s -o %s %s %s && ", $2, $3, $4, $1, $2 }' /proc/self/mounts)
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
    slurmd -D -f "$conf" -N "$host" >>"$dir/slurmd-$host.log" 2>&1 &
done
idle=0
for _ in $(seq 60); do
  idle=$(in_host "$first" env SLURM_CONF="$conf" timeout -k 1 5 sinfo -h -N -t idle -o %N \
    2>/dev/null | sort -u | wc -l)
  [ "$idle" -eq 4 ] && break
  sleep 0.5
done
[ "$idle" -eq 4 ] || fail "not every node of the cluster became idle within 30 s (logs in $dir)"
for host in "${hosts[@]}"; do echo "host $host"; done
echo "slurm_conf $conf"
hold
