# shellcheck shell=bash
# Sourced: makes test hosts as network namespaces on a bridge of their own, each with its own
# address, host name (a UTS namespace per command) and /etc/hosts, and removes them again.
# Needs root and iproute2. Names carry this shell's PID so that parallel runs do not collide.
# A test of its own may set NETNS_PREFIX (two letters) and NETNS_SUBNET (a /24) before sourcing,
# or give them to make_hosts. Hosts made with NETNS_ISOLATE=1 in the environment are isolated:
# every command run on one by in_host or on_host gets a /dev/shm of its own, and so does the
# host's sshd, for every session it starts, so that a launcher's daemon and the processes it
# starts share their shared-memory segments only with each other, as on a real host.
# Every host runs an OpenSSH server of its own (where openssh-server is installed), with host
# keys, a client key, a known_hosts file and a client configuration made for the hosts alone, in
# /run/range_sum-ssh/PREFIX<ID>. A test starts its launcher on the first host with on_host (the
# caller's environment, as a user's shell on a login node); the launcher reaches the others
# through ssh with that configuration, as on a cluster: what the other hosts get is sshd's login
# environment, and of the caller's only what the launcher forwards (and LANG and LC_*, which ssh
# sends and sshd accepts, as Debian's configurations do).

NETNS_ID=$(( $$ % 10000 ))
NETNS_PREFIX=${NETNS_PREFIX:-rs}
NETNS_BRIDGE=${NETNS_PREFIX}br$NETNS_ID
NETNS_SUBNET=${NETNS_SUBNET:-10.251.$(( $$ % 250 )).0/24}
NETNS_HOSTS=()
NETNS_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Which process made each host, and whether it is isolated: one file per host, "PID [isolate]"
# (not in /etc/netns/NAME, whose every file ip netns exec binds over /etc).
NETNS_OWNERS=/run/range_sum-netns
# The ssh files of each set of hosts, in a folder named as the hosts are without "h<N>", found
# from the hosts' names alone (so that a shell that did not make them can launch on them).
NETNS_SSH_ROOT=/run/range_sum-ssh
NETNS_SSHD=/usr/sbin/sshd

# netns_missing [nft] [ssh]: prints what this machine lacks to make test hosts (root, iproute2,
# util-linux's unshare), and of nftables (nft) and OpenSSH (ssh) where they are named, and
# succeeds; fails, printing nothing, where it has them all.
netns_missing() {
  local need
  if [ "$(id -u)" -ne 0 ]; then
    echo "making network namespaces needs root"
    return 0
  elif ! command -v ip >/dev/null; then
    echo "iproute2 (ip) is not installed"
    return 0
  elif ! command -v unshare >/dev/null; then
    echo "unshare (util-linux) is not installed"
    return 0
  fi
  for need in "$@"; do
    case "$need" in
    nft) command -v nft >/dev/null || { echo "nftables (nft) is not installed" && return 0; } ;;
    ssh) command -v ssh-keygen >/dev/null && [ -x "$NETNS_SSHD" ] ||
      { echo "OpenSSH (openssh-client, openssh-server) is not installed" && return 0; } ;;
    esac
  done
  return 1
}

# skip REASON: a host test that cannot run here reports itself skipped (CTest's 77): for want of
# a prerequisite ("skipped: ", which test.sh installs), or, where make_hosts found a fault of the
# platform that no install mends (NETNS_FAULT), as that ("skipped (platform): ", with why).
skip() {
  if [ -n "${NETNS_FAULT:-}" ]; then
    echo "skipped (platform): $*: $NETNS_FAULT"
  else
    echo "skipped: $*"
  fi
  exit 77
}

# netns_fault: prints why network namespaces cannot be used here for a reason that no install
# mends, and succeeds; fails, printing nothing, where nothing is known to stand in the way.
netns_fault() {
  # ip netns exec makes / a slave mount in the namespace's own mount namespace, which fails
  # ("mount --make-rslave /" failed: Invalid argument) where / is no mount point: a plain chroot.
  if command -v mountpoint >/dev/null && [ -d /proc/self ] && ! mountpoint -q /; then
    echo "ip netns needs / to be a mount point, and here it is not (a plain chroot?);" \
      "scripts/debian_root.sh runs the suite in a root that is one (the root bound on itself," \
      "with /proc, /sys and /dev)"
    return 0
  fi
  return 1
}

# in_host NAME COMMAND... runs COMMAND on host NAME, with the caller's environment (on_host).
in_host() {
  "$NETNS_HERE/on_host" "$@"
}

# make_hosts COUNT [PREFIX [SUBNET]]: makes hosts PREFIX<ID>h1 .. PREFIX<ID>hCOUNT (PREFIX two
# lower-case letters, NETNS_PREFIX by default) at addresses .1 .. .COUNT of SUBNET (a /24,
# NETNS_SUBNET by default), on one bridge PREFIXbr<ID>.
make_hosts() {
  local count=$1 i name isolate=
  [ "${NETNS_ISOLATE:-}" = 1 ] && isolate=" isolate"
  if [ $# -ge 2 ]; then
    NETNS_PREFIX=$2
    NETNS_BRIDGE=$2br$NETNS_ID
  fi
  [ $# -ge 3 ] && NETNS_SUBNET=$3
  local prefix=${NETNS_SUBNET%.0/24} said
  if NETNS_FAULT=$(netns_fault); then
    echo "make_hosts: $NETNS_FAULT" >&2
    return 1
  fi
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
    echo "$$${isolate}" >"$NETNS_OWNERS/$name"
    ip netns add "$name"
    if [ "$i" -eq 1 ] && ! said=$(ip netns exec "$name" true 2>&1); then
      NETNS_FAULT="ip netns exec does not work here: ${said:-it failed}"
      echo "make_hosts: $NETNS_FAULT" >&2
      return 1
    fi
    ip link add "v${name}" type veth peer name eth0 netns "$name"
    ip link set "v${name}" master "$NETNS_BRIDGE" up
    ip -n "$name" addr add "$prefix.$i/24" dev eth0
    ip -n "$name" link set eth0 up
    ip -n "$name" link set lo up
    # ip netns exec binds this file over /etc/hosts inside the namespace.
    mkdir -p "/etc/netns/$name"
    echo "$hosts_file" >"/etc/netns/$name/hosts"
  done
  [ -x "$NETNS_SSHD" ] || return 0
  make_ssh "$prefix" || return 1
}

# ssh_dir: the folder of the ssh files of the hosts in NETNS_HOSTS.
ssh_dir() {
  echo "$NETNS_SSH_ROOT/${NETNS_HOSTS[0]%h[0-9]*}"
}

# make_ssh NET: makes the ssh files of the hosts in NETNS_HOSTS, at NET.1, NET.2, ... (NET the
# first three numbers of their subnet), and starts each host's sshd.
make_ssh() {
  local net=$1 dir i name
  dir=$(ssh_dir)
  # Owned by root and closed to others, as sshd demands of the folders that hold its keys.
  mkdir -p -m 755 "$NETNS_SSH_ROOT"
  rm -rf "$dir"
  mkdir -m 700 "$dir" || return 1
  echo "$$" >"$dir/owner"
  ssh-keygen -q -t ed25519 -N '' -C "range_sum test client" -f "$dir/client" || return 1
  cp "$dir/client.pub" "$dir/authorized_keys"
  # Debian's own defaults for what a session takes from the client (AcceptEnv, SendEnv); keys
  # only; the client never asks, and knows the hosts from this folder's known_hosts alone. The
  # key exchange is the classic one: OpenSSH 9's post-quantum default took 0.13 s of CPU more per
  # session here (0.21 s in all), which hundreds of sessions on two cores feel, and what these
  # tests hold (what a session carries, how a launch fails) does not depend on it.
  cat >"$dir/ssh_config" <<CONF
Host *
  IdentityFile $dir/client
  IdentitiesOnly yes
  PasswordAuthentication no
  KbdInteractiveAuthentication no
  BatchMode yes
  StrictHostKeyChecking yes
  UserKnownHostsFile $dir/known_hosts
  GlobalKnownHostsFile /dev/null
  UpdateHostKeys no
  ConnectTimeout 10
  SendEnv LANG LC_*
  KexAlgorithms curve25519-sha256
CONF
  # On the hosts the user's home is a new account's (Debian's /etc/skel), as on a cluster's
  # freshly installed nodes, so that what this machine's own dotfiles do (print, rewrite PATH)
  # stays out of every session; ip netns exec binds each host's passwd over /etc/passwd.
  mkdir -m 700 "$dir/home"
  cp -R /etc/skel/. "$dir/home/" 2>/dev/null || true
  : >"$dir/known_hosts"
  for i in "${!NETNS_HOSTS[@]}"; do
    name=${NETNS_HOSTS[$i]}
    awk -F: -v OFS=: -v uid="$(id -u)" -v home="$dir/home" '$3 == uid { $6 = home } 1' \
      /etc/passwd >"/etc/netns/$name/passwd"
    ssh-keygen -q -t ed25519 -N '' -C "$name" -f "$dir/$name.key" || return 1
    echo "$name,$net.$((i + 1)) $(cut -d' ' -f1,2 "$dir/$name.key.pub")" >>"$dir/known_hosts"
    cat >"$dir/$name.sshd_config" <<CONF
ListenAddress $net.$((i + 1))
HostKey $dir/$name.key
PidFile $dir/$name.pid
AuthorizedKeysFile $dir/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM yes
PrintMotd no
AcceptEnv LANG LC_*
CONF
  done
  # sshd checks for its privilege separation folder, which a system that never ran it lacks.
  mkdir -p -m 755 /run/sshd
  for name in "${NETNS_HOSTS[@]}"; do start_sshd "$name" --no-wait || return 1; done
  for name in "${NETNS_HOSTS[@]}"; do wait_sshd "$name" || return 1; done
}

# start_sshd NAME [--no-wait]: starts host NAME's sshd (again), with an environment of its own
# rather than the caller's; returns once it listens, unless told not to wait (see wait_sshd).
start_sshd() {
  local name=$1 dir
  dir=$(ssh_dir)
  rm -f "$dir/$name.pid"
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$NETNS_HERE/on_host" "$name" "$NETNS_SSHD" \
    -f "$dir/$name.sshd_config" -E "$dir/$name.log" || return 1
  [ "${2:-}" = --no-wait ] || wait_sshd "$name"
}

# wait_sshd NAME: waits until host NAME's sshd listens (it writes its PID file once it does), for
# at most 10 s; fails with its log otherwise.
wait_sshd() {
  local name=$1 dir _
  dir=$(ssh_dir)
  for _ in $(seq 200); do
    [ -s "$dir/$name.pid" ] && return 0
    sleep 0.05
  done
  echo "sshd did not start on $name:" >&2
  cat "$dir/$name.log" >&2
  return 1
}

# stop_sshd NAME: stops host NAME's sshd, which takes no connection from then on (sessions it
# started go on).
stop_sshd() {
  local name=$1 dir pid
  dir=$(ssh_dir)
  read -r pid <"$dir/$name.pid" 2>/dev/null || return 0
  kill "$pid" 2>/dev/null || true
  rm -f "$dir/$name.pid"
}

# sshd_pids: the PIDs of the hosts' listening sshd processes, one a line (their sessions are not
# among them).
sshd_pids() {
  local dir name
  dir=$(ssh_dir)
  for name in "${NETNS_HOSTS[@]}"; do cat "$dir/$name.pid" 2>/dev/null; done
  return 0
}

# host_launcher MPIEXEC SLOTS [COUNT]: sets NETNS_LAUNCH to the launch line that starts processes
# on the first COUNT hosts (all by default), SLOTS on each, NETNS_LAUNCHER to that line without
# its hosts (see use_hostfile), NETNS_MPI to openmpi or mpich and NETNS_CHECK_ARGS to what
# tests/e2e/check_run.py must know of this launcher's runs, and exports what that MPI's
# launcher needs for it: it reaches the hosts through ssh with the hosts' own configuration, and
# network traffic between hosts is TCP on the bridge. Start the line on the first host
# (on_host). A session of sshd carries nothing of the caller's environment but LANG and LC_*, so
# what the processes on other hosts need must be forwarded by the launcher: Open MPI's forwards
# its own settings (OMPI_MCA_*, PRTE_MCA_*) and what -x names (here the sanitizers' options,
# where they are set), hydra the whole environment. Fails, saying why, for an unknown launcher
# or hosts without sshd.
host_launcher() {
  local mpiexec=$1 slots=$2 count=${3:-${#NETNS_HOSTS[@]}} config
  local list="" i name version
  config=$(ssh_dir)/ssh_config
  [ -f "$config" ] ||
    { echo "host_launcher: the hosts have no sshd (openssh-server)" >&2; return 1; }
  for ((i = 0; i < count; i++)); do list+=${list:+,}${NETNS_HOSTS[$i]}:$slots; done
  version=$("$mpiexec" --version 2>&1)
  case "$version" in
  *"Open MPI"* | *OpenRTE*)
    export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
    export OMPI_MCA_pml=ob1 OMPI_MCA_btl=tcp,self OMPI_MCA_btl_tcp_if_include=$NETNS_SUBNET
    # Open MPI 5 cannot pair TCP interfaces that also have an IPv6 address other than link-local:
    # it warns on one host and fails MPI start-up across hosts, whatever interface is named. These
    # hosts have link-local IPv6 only, for which the subnet above is enough; IPv4 alone, the
    # single-host launches' setting too, holds also where an interface has such an address.
    export OMPI_MCA_btl_tcp_disable_family=6
    if [[ "$version" == *OpenRTE* ]]; then
      # Open MPI 4's launcher (ORTE) hands every OMPI_MCA_ setting to its daemons. Every host sees
      # all of the machine's cores; binding would pile each host's processes onto the same few,
      # or onto cores that taskset took away.
      export OMPI_MCA_plm_rsh_agent=ssh OMPI_MCA_plm_rsh_args="-F $config"
      export OMPI_MCA_oob_tcp_if_include=$NETNS_SUBNET
      export OMPI_MCA_hwloc_base_binding_policy=none
    else
      # Open MPI 5's launcher is PRRTE (its --version says Open MPI, ORTE's said OpenRTE), which
      # reads the same settings under its own names and hands them to its daemons (prted). The
      # ranks fill each host's slots in host order, whatever oversubscription the caller's
      # environment asks for: PRRTE's :OVERSUBSCRIBE without a policy maps them all onto the
      # first host.
      export PRTE_MCA_plm_ssh_agent=ssh PRTE_MCA_plm_ssh_args="-F $config"
      export PRTE_MCA_prte_if_include=$NETNS_SUBNET
      export PRTE_MCA_hwloc_default_binding_policy=none PRTE_MCA_rmaps_default_mapping_policy=slot
    fi
    NETNS_LAUNCHER=("$mpiexec")
    for name in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS; do
      [ -z "${!name+set}" ] || NETNS_LAUNCHER+=(-x "$name")
    done
    NETNS_LAUNCH=("${NETNS_LAUNCHER[@]}" -H "$list")
    NETNS_MPI=openmpi
    # Both generations put each remote-shell child in a process group of its own, from the child
    # and again from the parent; when the child has already exec'd the agent, the parent's call
    # fails and says so on standard error, though nothing went wrong (the launcher's own source
    # says to ignore it). On a busy machine the parent loses that race now and then.
    NETNS_CHECK_ARGS=(--launcher-line '\[[^]]*\] plm:(rsh|ssh): Warning: setpgid\(([0-9]+),\2\) '\
'failed in parent with errno=Permission denied\(13\)')
    # Both generations' output forwarding (ORTE's, and PMIx's until openpmix/openpmix#3859) put
    # the part of a line that one read of a node's output ended in before whatever any node
    # prints next. Node 0's report on many nodes is larger than one read, so a late announcement
    # from another host can come out glued behind part of one of its lines: seen under Open MPI
    # 5 on a busy machine, and under Open MPI 4 once the hosts were reached through sshd, whose
    # slower start brings the last announcements into node 0's report.
    NETNS_CHECK_ARGS+=(--glued-lines --remote-hosts)
    ;;
  *HYDRA*)
    # Shared memory within a host, since MPICH over UCX with TCP alone has hung in MPI_Finalize
    # between processes of one host. UCX takes these hosts for one machine (one kernel), so its
    # shared memory can also join processes of different hosts, bypassing the bridge; a test that
    # cuts a host off must turn it off (UCX_TLS=tcp,self).
    export UCX_TLS=tcp,sm,self UCX_NET_DEVICES=eth0 FI_PROVIDER=tcp FI_TCP_IFACE=eth0
    # hydra puts the words of this variable after its ssh command's own.
    export HYDRA_LAUNCHER_EXTRA_ARGS="-F $config"
    NETNS_LAUNCHER=("$mpiexec" -launcher ssh -iface eth0)
    NETNS_LAUNCH=("${NETNS_LAUNCHER[@]}" -hosts "$list")
    NETNS_MPI=mpich
    NETNS_CHECK_ARGS=(--remote-hosts)
    ;;
  *) return 1 ;;
  esac
}

# processes_on NAME: "PID COMMAND" for every process on host NAME (from /proc: a minimal system
# has no ps).
processes_on() {
  local pid name
  for pid in $(ip netns pids "$1"); do
    name=$(cat "/proc/$pid/comm" 2>/dev/null) && echo "$pid $name"
  done
}

# left_on_hosts: "PID COMMAND on HOST" for every process still running on the hosts but their
# own sshd.
left_on_hosts() {
  local host daemons pid name
  daemons=" $(sshd_pids | tr '\n' ' ') "
  for host in "${NETNS_HOSTS[@]}"; do
    processes_on "$host" | while read -r pid name; do
      [[ "$daemons" == *" $pid "* ]] || echo "$pid $name on $host"
    done
  done
}

# use_hostfile FILE SLOTS HOST...: writes the hosts, SLOTS each, to FILE in the format of
# NETNS_MPI's launcher (Open MPI: "HOST slots=N"; MPICH: "HOST:N") and sets NETNS_LAUNCH to
# NETNS_LAUNCHER reading it. Call host_launcher first.
use_hostfile() {
  local file=$1 slots=$2 host
  shift 2
  case "$NETNS_MPI" in
  openmpi)
    for host; do echo "$host slots=$slots"; done >"$file"
    NETNS_LAUNCH=("${NETNS_LAUNCHER[@]}" --hostfile "$file")
    ;;
  mpich)
    for host; do echo "$host:$slots"; done >"$file"
    NETNS_LAUNCH=("${NETNS_LAUNCHER[@]}" -f "$file")
    ;;
  esac
}

# remove_host NAME: kills what still runs on host NAME and removes it, its record and the session
# folders that launchers left in /tmp under its name (killed ones do not remove their own).
# Also from callers under set -e: what is already gone cannot be removed again.
remove_host() {
  local name=$1
  { ip netns pids "$name" 2>/dev/null | xargs -r kill -9 2>/dev/null; } || true
  ip netns delete "$name" 2>/dev/null || true
  ip link delete "v${name}" 2>/dev/null || true
  rm -rf "/etc/netns/$name" "$NETNS_OWNERS/$name" "${TMPDIR:-/tmp}"/{ompi,prterun,prted}."$name".*
}

# remove_stale_hosts [PREFIX...]: removes the hosts and bridges with these name prefixes
# (NETNS_PREFIX by default) of earlier runs that were killed too hard to clean up after
# themselves (a SIGKILL from a test driver's timeout). Hosts of other prefixes, and of runs still
# alive, are left alone.
remove_stale_hosts() {
  local file name owner prefix id
  local prefixes=("${@:-$NETNS_PREFIX}")
  for file in "$NETNS_OWNERS"/*; do
    [ -f "$file" ] || continue
    name=${file##*/}
    [[ "$name" =~ ^([a-z]+)([0-9]+)h[0-9]+$ ]] || continue
    prefix=${BASH_REMATCH[1]} id=${BASH_REMATCH[2]}
    [[ " ${prefixes[*]} " == *" $prefix "* ]] || continue
    read -r owner _ <"$file" || true
    kill -0 "$owner" 2>/dev/null && continue
    remove_host "$name"
    ip link delete "${prefix}br$id" 2>/dev/null || true
  done
  # The ssh files of such runs, whose hosts are gone by now.
  for file in "$NETNS_SSH_ROOT"/*/owner; do
    [ -f "$file" ] || continue
    name=${file%/owner}
    name=${name##*/}
    [[ "$name" =~ ^([a-z]+)([0-9]+)$ ]] || continue
    [[ " ${prefixes[*]} " == *" ${BASH_REMATCH[1]} "* ]] || continue
    read -r owner _ <"$file" || true
    kill -0 "$owner" 2>/dev/null && continue
    rm -rf "${file%/owner}"
  done
  return 0
}

# Removes every host, its sshd and the ssh files, and the bridge, killing what still runs inside;
# safe to call twice.
remove_hosts() {
  local name
  for name in "${NETNS_HOSTS[@]}"; do remove_host "$name"; done
  [ ${#NETNS_HOSTS[@]} -eq 0 ] || rm -rf "$(ssh_dir)"
  ip link delete "$NETNS_BRIDGE" 2>/dev/null || true
  if [ -n "${NETNS_MADE_ETC_HOSTS:-}" ]; then
    rm -f /etc/hosts
    NETNS_MADE_ETC_HOSTS=
  fi
  NETNS_HOSTS=()
  return 0
}
