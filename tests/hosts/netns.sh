# shellcheck shell=bash
# Sourced: makes test hosts as network namespaces on a bridge of their own, each with its own
# address, host name (a UTS namespace per command) and /etc/hosts, and removes them again.
# Needs root and iproute2. Names carry this shell's PID so that parallel runs do not collide.
# A test of its own may set NETNS_PREFIX (two letters) and NETNS_SUBNET (a /24) before sourcing.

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
  ip netns exec "$name" unshare --uts /bin/sh -c 'hostname "$0" && exec "$@"' "$name" "$@"
}

# make_hosts COUNT: makes hosts <PREFIX><ID>h1 .. hCOUNT, addresses .1 .. .COUNT, on one bridge.
make_hosts() {
  local count=$1 i name prefix=${NETNS_SUBNET%.0/24}
  ip link add "$NETNS_BRIDGE" type bridge
  ip link set "$NETNS_BRIDGE" up
  for i in $(seq 1 "$count"); do
    NETNS_HOSTS+=("${NETNS_PREFIX}${NETNS_ID}h$i")
  done
  mkdir -p /etc/netns
  # ip netns exec binds each host's file over /etc/hosts, which must therefore exist; a minimal
  # system may have none, and then gets a placeholder for the test's duration.
  if [ ! -e /etc/hosts ]; then
    echo "127.0.0.1 localhost" >/etc/hosts
    NETNS_MADE_ETC_HOSTS=1
  fi
  for i in $(seq 1 "$count"); do
    name=${NETNS_HOSTS[$((i - 1))]}
    ip netns add "$name"
    ip link add "v${name}" type veth peer name eth0 netns "$name"
    ip link set "v${name}" master "$NETNS_BRIDGE" up
    ip -n "$name" addr add "$prefix.$i/24" dev eth0
    ip -n "$name" link set eth0 up
    ip -n "$name" link set lo up
    # ip netns exec binds this file over /etc/hosts inside the namespace.
    mkdir -p "/etc/netns/$name"
    mkdir -p "$NETNS_OWNERS"
    echo $$ >"$NETNS_OWNERS/$name"
    {
      echo "127.0.0.1 localhost"
      local j
      for j in $(seq 1 "$count"); do echo "$prefix.$j ${NETNS_HOSTS[$((j - 1))]}"; done
    } >"/etc/netns/$name/hosts"
  done
}

# Removes the hosts and bridges of earlier runs that were killed too hard to clean up after
# themselves (a SIGKILL from a test driver's timeout).
remove_stale_hosts() {
  local file name owner id
  for file in "$NETNS_OWNERS/$NETNS_PREFIX"*h*; do
    [ -f "$file" ] || continue
    name=${file##*/} owner=$(cat "$file")
    [[ "$name" =~ ^$NETNS_PREFIX([0-9]+)h[0-9]+$ ]] || continue
    id=${BASH_REMATCH[1]}
    kill -0 "$owner" 2>/dev/null && continue
    ip netns pids "$name" 2>/dev/null | xargs -r kill -9 2>/dev/null
    ip netns delete "$name" 2>/dev/null
    ip link delete "v${name}" 2>/dev/null
    ip link delete "${NETNS_PREFIX}br$id" 2>/dev/null
    rm -rf "/etc/netns/$name" "$file"
  done
  return 0
}

# Removes every host and the bridge, killing what still runs inside; safe to call twice.
remove_hosts() {
  local name
  for name in "${NETNS_HOSTS[@]}"; do
    ip netns pids "$name" 2>/dev/null | xargs -r kill -9 2>/dev/null
    ip netns delete "$name" 2>/dev/null
    ip link delete "v${name}" 2>/dev/null
    rm -rf "/etc/netns/$name" "$NETNS_OWNERS/$name"
  done
  ip link delete "$NETNS_BRIDGE" 2>/dev/null
  if [ -n "${NETNS_MADE_ETC_HOSTS:-}" ]; then
    rm -f /etc/hosts
    NETNS_MADE_ETC_HOSTS=
  fi
  NETNS_HOSTS=()
  return 0
}
