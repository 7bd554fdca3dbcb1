# shellcheck shell=bash
# Sourced: makes test hosts as network namespaces on a bridge of their own, each with its own
# address, host name (a UTS namespace per command) and /etc/hosts, and removes them again.
# Needs root and iproute2. Names carry this shell's PID so that parallel runs do not collide.
# A test of its own may set NETNS_PREFIX (two letters) and NETNS_SUBNET (a /24) before sourcing,
# or give them to make_hosts. With NETNS_ISOLATE=1 in the environment, every command run on a
# host (by in_host or netns_rsh) also gets a /dev/shm of its own: a launcher's daemon and the
# processes it starts then share their shared-memory segments only with each other, as on a real
# host.

NETNS_ID=$(( $$ % 10000 ))
NETNS_PREFIX=${NETNS_PREFIX:-rs}
NETNS_BRIDGE=${NETNS_PREFIX}br$NETNS_ID
NETNS_SUBNET=${NETNS_SUBNET:-10.251.$(( $$ % 250 )).0/24}
NETNS_HOSTS=()
# Which process made each host (ip netns exec binds every file of /etc/netns/NAME over /etc).
NETNS_OWNERS=/run/range_sum-netns

# in_host NAME COMMAND... runs COMMAND on host NAME: in its network namespace, under its name.
in_host() {
  local name=$1
  shift
  ip netns exec "$name" unshare --uts --mount /bin/sh -c \
    'hostname "$0" && { [ "${NETNS_ISOLATE:-}" != 1 ] || mount -t tmpfs -o mode=1777 shm /dev/shm; } &&
    exec "$@"' "$name" "$@"
}

# make_hosts COUNT [PREFIX [SUBNET]]: makes hosts PREFIX<ID>h1 .. PREFIX<ID>hCOUNT (PREFIX two
# lower-case letters, NETNS_PREFIX by default) at addresses .1 .. .COUNT of SUBNET (a /24,
# NETNS_SUBNET by default), on one bridge PREFIXbr<ID>.
make_hosts() {
  local count=$1 i name
  if [ $# -ge 2 ]; then
    NETNS_PREFIX=$2
    NETNS_BRIDGE=$2br$NETNS_ID
  fi
  [ $# -ge 3 ] && NETNS_SUBNET=$3
  local prefix=${NETNS_SUBNET%.0/24}
  ip link add "$NETNS_BRIDGE" type bridge
  ip link set "$NETNS_BRIDGE" up
  for i in $(seq 1 "$count"); do
    NETNS_HOSTS+=("${NETNS_PREFIX}${NETNS_ID}h$i")
  done
  mkdir -p /etc/netns "$NETNS_OWNERS"
  # ip netns exec binds each host's file over /etc/hosts, which must therefore exist; a minimal
  # system may have none, and then gets a placeholder for the test's duration.
  if [ ! -e /etc/hosts ]; then
    echo "127.0.0.1 localhost" >/etc/hosts
    NETNS_MADE_ETC_HOSTS=1
  fi
  local hosts_file
  hosts_file=$(
    echo "127.0.0.1 localhost"
    for i in $(seq 1 "$count"); do echo "$prefix.$i ${NETNS_HOSTS[$((i - 1))]}"; done
  )
  for i in $(seq 1 "$count"); do
    name=${NETNS_HOSTS[$((i - 1))]}
    # Recorded first, so that a run killed half-way through still leaves every host findable.
    echo $$ >"$NETNS_OWNERS/$name"
    ip netns add "$name"
    ip link add "v${name}" type veth peer name eth0 netns "$name"
    ip link set "v${name}" master "$NETNS_BRIDGE" up
    ip -n "$name" addr add "$prefix.$i/24" dev eth0
    ip -n "$name" link set eth0 up
    ip -n "$name" link set lo up
    # ip netns exec binds this file over /etc/hosts inside the namespace.
    mkdir -p "/etc/netns/$name"
    echo "$hosts_file" >"/etc/netns/$name/hosts"
  done
}

# host_launcher MPIEXEC SLOTS [COUNT]: sets NETNS_LAUNCH to the launch line that starts processes
# on the first COUNT hosts (all by default), SLOTS on each, and NETNS_MPI to openmpi or mpich,
# and exports what that MPI needs for it: the launcher reaches the hosts through netns_rsh, and
# network traffic between hosts is TCP on the bridge. Call it on the first host (in_host or
# netns_rsh); fails for an unknown launcher.
host_launcher() {
  local mpiexec=$1 slots=$2 count=${3:-${#NETNS_HOSTS[@]}} agent list="" i
  agent=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/netns_rsh
  for ((i = 0; i < count; i++)); do list+=${list:+,}${NETNS_HOSTS[$i]}:$slots; done
  case "$("$mpiexec" --version 2>&1)" in
  *"Open MPI"* | *OpenRTE*)
    export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
    export OMPI_MCA_plm_rsh_agent=$agent OMPI_MCA_oob_tcp_if_include=$NETNS_SUBNET
    export OMPI_MCA_pml=ob1 OMPI_MCA_btl=tcp,self OMPI_MCA_btl_tcp_if_include=$NETNS_SUBNET
    # Every host sees all of the machine's cores; binding would pile each host's processes onto
    # the same few, or onto cores that taskset took away.
    export OMPI_MCA_hwloc_base_binding_policy=none
    NETNS_LAUNCH=("$mpiexec" -H "$list")
    NETNS_MPI=openmpi
    ;;
  *HYDRA*)
    # Shared memory within a host, since MPICH over UCX with TCP alone has hung in MPI_Finalize
    # between processes of one host. UCX takes these hosts for one machine (one kernel), so its
    # shared memory can also join processes of different hosts, bypassing the bridge; a test that
    # cuts a host off must turn it off (UCX_TLS=tcp,self).
    export UCX_TLS=tcp,sm,self UCX_NET_DEVICES=eth0 FI_PROVIDER=tcp FI_TCP_IFACE=eth0
    NETNS_LAUNCH=("$mpiexec" -launcher rsh -launcher-exec "$agent" -iface eth0 -hosts "$list")
    NETNS_MPI=mpich
    ;;
  *) return 1 ;;
  esac
}

# remove_stale_hosts [PREFIX...]: removes the hosts and bridges with these name prefixes
# (NETNS_PREFIX by default) of earlier runs that were killed too hard to clean up after themselves (a SIGKILL from
# a test driver's timeout). Hosts of other prefixes, and of runs still alive, are left alone.
remove_stale_hosts() {
  local file name owner prefix id
  local prefixes=("${@:-$NETNS_PREFIX}")
  for file in "$NETNS_OWNERS"/*; do
    [ -f "$file" ] || continue
    name=${file##*/}
    [[ "$name" =~ ^([a-z]+)([0-9]+)h[0-9]+$ ]] || continue
    prefix=${BASH_REMATCH[1]} id=${BASH_REMATCH[2]}
    [[ " ${prefixes[*]} " == *" $prefix "* ]] || continue
    owner=$(cat "$file")
    kill -0 "$owner" 2>/dev/null && continue
    # Also from callers under set -e: what is already gone cannot be removed again.
    { ip netns pids "$name" 2>/dev/null | xargs -r kill -9 2>/dev/null; } || true
    ip netns delete "$name" 2>/dev/null || true
    ip link delete "v${name}" 2>/dev/null || true
    ip link delete "${prefix}br$id" 2>/dev/null || true
    rm -rf "/etc/netns/$name" "$file"
  done
  return 0
}

# Removes every host and the bridge, killing what still runs inside; safe to call twice.
remove_hosts() {
  local name
  for name in "${NETNS_HOSTS[@]}"; do
    { ip netns pids "$name" 2>/dev/null | xargs -r kill -9 2>/dev/null; } || true
    ip netns delete "$name" 2>/dev/null || true
    ip link delete "v${name}" 2>/dev/null || true
    rm -rf "/etc/netns/$name" "$NETNS_OWNERS/$name"
  done
  ip link delete "$NETNS_BRIDGE" 2>/dev/null || true
  if [ -n "${NETNS_MADE_ETC_HOSTS:-}" ]; then
    rm -f /etc/hosts
    NETNS_MADE_ETC_HOSTS=
  fi
  NETNS_HOSTS=()
  return 0
}
