#!/usr/bin/env bash
# --hosts on test hosts (network namespaces, two slots each, the launcher on the first host) where
# some nodes call their host by another host's name (tests/hosts/renamed): node 3, the second
# host's second node, under the third host's name, on three and on four hosts, and node 2, its
# first; and every node of one host under the second host's name, so that two hosts share one
# name. The run's report must be whole, and node 0 must then fail it (6) with exactly the line,
# worked by hand, that names the node out of place (not a neighbour of it), or the first node of
# each host of that name, with the addresses. No deadline is set: the run must still end by
# itself within a bound, and leave nothing behind.
# Usage: misnamed_test.sh PYTHON CHECK_RUN MPIEXEC PROGRAM [RUNS]
# RUNS (1 by default) repeats each case. Exits 77 (skipped) where namespaces cannot be made.
set -u
python=$1 check_run=$2 mpiexec=$3 program=$4 runs=${5:-1}
here=$(cd "$(dirname "$0")" && pwd)

. "$here/netns.sh"
missing=$(netns_missing ssh) && skip "$missing"

trap remove_hosts EXIT
trap 'exit 130' INT TERM
remove_stale_hosts hx
make_hosts 4 hx "10.246.$(($$ % 250)).0/24" || skip "could not make network namespaces here"
h=("${NETNS_HOSTS[@]}")
net=${NETNS_SUBNET%.0/24}
host_launcher "$mpiexec" 2 || skip "unknown launcher: $mpiexec"
start=("$here/on_host" "${h[0]}")
failed=0

# hosts|the ranks renamed|the host whose name they take (0 the first)|what node 0's line says
# after "the nodes are not where the launcher put them: ". Ranks fill each host's two slots in
# host order: ranks 2 and 3 on the second host (address .2), 4 and 5 on the third (.3), 6 and
# 7 on the fourth (.4). Where one host has two names, the node under the name of another host is
# the one out of place, whichever of its host's nodes it is; where one name has two hosts, each
# host's first node is named.
stray="node 3 (host ${h[2]}) runs on the host of node 2 (host ${h[1]}) (address $net.2), which it \
calls by another name"
cases=("3|3|2|$stray" "4|3|2|$stray"
  "3|2|2|node 2 (host ${h[2]}) runs on the host of node 3 (host ${h[1]}) (address $net.2), which \
it calls by another name"
  "3|4,5|1|node 2 (host ${h[1]}) and node 4 (host ${h[1]}) run on two hosts that both call \
themselves ${h[1]} (addresses $net.2 and $net.3)"
  "4|6,7|1|node 2 (host ${h[1]}) and node 6 (host ${h[1]}) run on two hosts that both call \
themselves ${h[1]} (addresses $net.2 and $net.4)")
# Without a deadline a failed run is still bounded: node 0 waits for the verdict 10 s at most,
# and MPI's shut-down after it takes 10 s at most; the rest is the launch over ssh on a busy
# machine.
bound=45
for case in "${cases[@]}"; do
  IFS='|' read -r count ranks as problem <<<"$case"
  nodes=$((2 * count))
  host_launcher "$mpiexec" 2 "$count"
  # Each node's host as its lines name it: its own host's name, or the one it was given.
  placed=()
  for ((rank = 0; rank < nodes; rank++)); do
    if [[ ",$ranks," == *",$rank,"* ]]; then
      placed+=("${h[$as]}")
    else
      placed+=("${h[$((rank / 2))]}")
    fi
  done
  line="range_sum: node 0 (host ${h[0]}): the nodes are not where the launcher put them: $problem"
  # check_run.py takes a regular expression: this one matches the line alone.
  like=$("$python" -c 'import re, sys; print(re.escape(sys.argv[1]))' "$line")
  for ((run = 1; run <= runs; run++)); do
    echo "== $nodes nodes on $count hosts with --hosts, no deadline, node(s) $ranks calling" \
      "their host ${h[$as]}, run $run of $runs"
    at=$(date +%s%N)
    "$python" "$check_run" "${NETNS_CHECK_ARGS[@]}" --nodes "$nodes" --arg=100 --options=--hosts \
      --expect=misplaced --line-like "$like" --placement "$(IFS=,; echo "${placed[*]}")" \
      --timeout "$bound" -- "${start[@]}" "${NETNS_LAUNCH[@]}" -n "$nodes" "$here/renamed" \
      "$ranks" "${h[$as]}" "$program" --hosts 100 || failed=1
    echo "measured: the run ended after $((($(date +%s%N) - at) / 1000000)) ms (bound $bound s)"
    for _ in $(seq 50); do [ -z "$(left_on_hosts)" ] && break; sleep 0.2; done
    left=$(left_on_hosts)
    [ -z "$left" ] || { echo "still running 10 s after the run:" $left; failed=1; }
  done
done
exit $failed
