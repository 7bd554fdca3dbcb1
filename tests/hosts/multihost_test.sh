#!/usr/bin/env bash
# Runs range_sum across three test hosts (network namespaces on a bridge, two slots each), the
# launcher reaching the other hosts through netns_rsh, network traffic held to TCP on the bridge,
# and checks each run against the independent model.
# Then one host is cut off in the middle of a run: with RANGE_SUM_TIMEOUT every node on every
# host must be gone soon after the deadline, whatever the launcher does.
# Usage: multihost_test.sh PYTHON CHECK_RUN MPIEXEC PROGRAM PRELOAD
# PRELOAD is the fault tests' library, which holds one node back long enough to cut its host off.
# Exits 77 (skipped) where namespaces cannot be made.
set -u
python=$1 check_run=$2 mpiexec=$3 program=$4 preload=$5
here=$(cd "$(dirname "$0")" && pwd)
agent=$here/netns_rsh

skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "making network namespaces needs root"
command -v ip >/dev/null || skip "iproute2 (ip) is not installed"
command -v unshare >/dev/null || skip "unshare (util-linux) is not installed"
command -v nft >/dev/null || skip "nftables (nft) is not installed"

. "$here/netns.sh"
trap remove_hosts EXIT
trap 'exit 130' INT TERM
remove_stale_hosts
make_hosts 3 || skip "could not make network namespaces here"
h=("${NETNS_HOSTS[@]}")

host_launcher "$mpiexec" 2 || skip "unknown launcher: $mpiexec"

failed=0
# nodes|argument: the whole range, a small case with empty blocks, an odd count, a refusal.
for case in "6|2147483647" "6|20" "5|100000" "6|NONE"; do
  nodes=${case%%|*} arg=${case#*|}
  if [ "$arg" = NONE ]; then model=(--no-arg) args=(); else model=(--arg="$arg") args=("$arg"); fi
  # Started on the first host, as a user on a cluster's login node would.
  command=$(printf '%q ' "${NETNS_LAUNCH[@]}" -n "$nodes" "$program" "${args[@]}")
  echo "== $nodes nodes, argument ${args[*]:-(none)}, from ${h[0]}"
  "$python" "$check_run" --nodes "$nodes" "${model[@]}" --timeout 90 -- "$agent" "${h[0]}" "$command" ||
    failed=1
done
# Every rank must have run on its own host's namespace: two processes on each of the three.
placement=$("$agent" "${h[0]}" "$(printf '%q ' "${NETNS_LAUNCH[@]}" -n 6 hostname)" | sort | uniq -c |
  awk '{print $1}' | tr '\n' ' ')
echo "processes per host: $placement"
[ "$placement" = "2 2 2 " ] || { echo "expected two processes on each host"; failed=1; }

# Node 4, on the third host, waits 3 s before sending its sum. Once the third host's nodes have
# started (a launcher starts nodes only when every host's daemon has called in), every packet in
# or out of that host is dropped, so the run cannot complete: the cut falls in MPI start-up or in
# that wait. Every node gives up 5 s after its own start; 15 s after the cut none may be left on
# any host. The launchers wait on the lost host forever; the check kills them.
partition_env=()
# UCX's shared memory would carry the cut-off host's messages past the dropped traffic.
[ "$NETNS_MPI" = mpich ] && partition_env=(env UCX_TLS=tcp,self)
command=$(printf '%q ' "${partition_env[@]}" "${NETNS_LAUNCH[@]}" -n 6 env LD_PRELOAD="$preload" \
  RANGE_SUM_KILL_RANK=4 RANGE_SUM_KILL_AT=gather RANGE_SUM_KILL_SIGNAL=PAUSE RANGE_SUM_TIMEOUT=5 \
  "$program" 2147483647)
echo "== 6 nodes, ${h[2]} cut off mid-run, RANGE_SUM_TIMEOUT=5"
"$python" "$check_run" --nodes 6 --arg=2147483647 --timeout 25 --expect-deadline 5 -- \
  "$agent" "${h[0]}" "$command" &
run=$!
nodes_on() { ip netns pids "$1" | xargs -r ps -o pid=,comm= -p | awk '$2 == "range_sum"'; }
for _ in $(seq 200); do
  [ -n "$(nodes_on "${h[2]}")" ] && break
  kill -0 "$run" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$(nodes_on "${h[2]}")" ]; then
  echo "no node started on ${h[2]} within 20 s"
  failed=1
else
  ip netns exec "${h[2]}" nft -f - <<'EOF' || { echo "could not drop the traffic of ${h[2]}"; failed=1; }
table inet range_sum_cut {
  chain in { type filter hook input priority 0; policy drop; iifname "lo" accept; }
  chain out { type filter hook output priority 0; policy drop; oifname "lo" accept; }
}
EOF
  sleep 15
  for host in "${h[@]}"; do
    left=$(nodes_on "$host")
    [ -z "$left" ] || { echo "15 s after the cut, still running on $host:" $left; failed=1; }
  done
fi
wait "$run" || failed=1
for host in "${h[@]}"; do
  left=$(ip netns pids "$host" | xargs -r ps -o pid=,comm= -p)
  [ -z "$left" ] || { echo "still running on $host after the check:" $left; failed=1; }
done
exit $failed
