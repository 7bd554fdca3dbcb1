#!/usr/bin/env bash
# Runs range_sum on many nodes across many test hosts (network namespaces on one bridge, each
# with its own address, host name, /dev/shm and sshd, four slots each), the launcher reaching them
# through ssh, checks each run (one with --pairs and --hosts) against the independent model and
# each host's share of the processes as the hosts themselves saw it, then sends SIGINT, and separately SIGTERM, to the
# launcher in the middle of a run: the launcher must be gone within 15 s, and so must every
# process on every host but its sshd within 15 s more.
# Usage: many_hosts_test.sh PYTHON CHECK_RUN MPIEXEC PROGRAM PRELOAD [HOSTS]   (64 hosts by default)
# Exits 77 (skipped) where namespaces cannot be made.
set -u
python=$1 check_run=$2 mpiexec=$3 program=$4 preload=$5 count=${6:-64}
here=$(cd "$(dirname "$0")" && pwd)
slots=4 nodes=$((count * 4))

. "$here/netns.sh"
missing=$(netns_missing ssh) && skip "$missing"

records=$(mktemp -d /tmp/range_sum-hosts.XXXXXX)
# Removes the hosts, the bridge and the placement records.
clean_up() {
  remove_hosts
  rm -rf "$records"
}
trap clean_up EXIT
trap 'exit 130' INT TERM
remove_stale_hosts rm
export NETNS_ISOLATE=1
make_hosts "$count" rm "10.252.$(($$ % 250)).0/24" || skip "could not make network namespaces here"
h=("${NETNS_HOSTS[@]}")
host_launcher "$mpiexec" "$slots" || skip "unknown launcher: $mpiexec"
# The hosts share this machine's cores, which their launcher cannot know: its processes, which
# would poll the network without pause while they wait, yield instead, as Open MPI makes them do by
# itself on a host with more processes than cores. Without it, 256 pollers on two cores took
# Open MPI 5 minutes per run.
export OMPI_MCA_mpi_yield_when_idle=1
echo "$count hosts ${h[0]} .. ${h[-1]} on $NETNS_BRIDGE, $NETNS_SUBNET, $slots slots each"
# Started on the first host, as a user on a cluster's login node would; the launcher is the
# command's own process, which the interrupted runs signal.
start=("$here/on_host" "${h[0]}")
check=("$python" "$check_run" "${NETNS_CHECK_ARGS[@]}")

# check_placement DIR: every rank wrote its host's name once, and every host holds SLOTS ranks.
check_placement() {
  local dir=$1 ranks expected actual
  ranks=$(ls "$dir" | sort -n | tr '\n' ' ')
  [ "$ranks" = "$(seq -s ' ' 0 $((nodes - 1))) " ] ||
    { echo "ranks that recorded their host: $ranks"; return 1; }
  expected=$(printf "$slots %s\n" "${h[@]}" | sort)
  actual=$(cat "$dir"/* | sort | uniq -c | awk '{print $1, $2}' | sort)
  [ "$actual" = "$expected" ] ||
    { echo "processes per host, expected $slots on each:"; echo "$actual"; return 1; }
  echo "placement: $slots processes on each of the $count hosts"
}

failed=0
# The whole range, an odd N, and more nodes than numbers (empty blocks), this one with the check
# of every pair of hosts and the host lines.
for run in 2147483647 1000003 "100 --pairs --hosts"; do
  read -r arg options <<<"$run"
  rm -f "$records"/*
  echo "== $nodes nodes, N = $arg${options:+, $options}, from ${h[0]}"
  "${check[@]}" --nodes "$nodes" --arg="$arg" --options="$options" --timeout 300 -- \
    "${start[@]}" "${NETNS_LAUNCH[@]}" -n "$nodes" env LD_PRELOAD="$preload" \
    RANGE_SUM_RECORD_DIR="$records" "$program" $options "$arg" || failed=1
  check_placement "$records" || failed=1
done

# Every node waits, alive and idle, before its sum is sent, for longer than the test lasts. The
# launcher and everything the run started on every host (the hosts' own sshd aside) must be gone
# within 30 s of the signal: the daemons on the other hosts learn of the end through their ssh
# connections.
hosts=$(IFS=,; echo "${h[*]}")
for signal in INT TERM; do
  echo "== $nodes nodes, SIG$signal to the launcher in the middle of the run"
  "${check[@]}" --nodes "$nodes" --arg=2147483647 --timeout 300 --send="$signal" \
    --expect=interrupt --gone-within 30 --hosts "$hosts" -- "${start[@]}" \
    "${NETNS_LAUNCH[@]}" -n "$nodes" \
    env LD_PRELOAD="$preload" RANGE_SUM_KILL_AT=gather RANGE_SUM_KILL_RANK=all \
    RANGE_SUM_KILL_SIGNAL=PAUSE RANGE_SUM_PAUSE_SECONDS=600 "$program" 2147483647 || failed=1
done
exit $failed
