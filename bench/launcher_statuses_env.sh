#!/usr/bin/env bash
# Holds what bench/launcher_statuses.py measures on, for as long as its standard input stays
# open: test hosts (network namespaces made by tests/hosts/netns.sh), or a four-node Slurm
# cluster on such hosts (tests/slurm/cluster.sh, as the Slurm test's). Then removes the hosts, and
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
. "$here/../tests/slurm/cluster.sh"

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
mkdir -p "$dir" || fail "cannot make $dir"
make_hosts 4 "$prefix" "$subnet" >&2 || fail "could not make network namespaces"
start_cluster "$dir" "$@" >&2 || fail "$CLUSTER_FAILURE (logs in $dir)"
for host in "${NETNS_HOSTS[@]}"; do echo "host $host"; done
echo "slurm_conf $SLURM_CONF"
hold
