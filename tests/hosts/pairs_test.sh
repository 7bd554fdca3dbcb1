#!/usr/bin/env bash
# --pairs across four test hosts (network namespaces on a bridge, two slots each, each with its
# own sshd and /dev/shm), the launcher on the first host, node 0 there: healthy runs on three
# and on four hosts; then nftables rules on the second host that drop its traffic with the third
# (both still reach the first): without --pairs what the MPI does is recorded, as the limit the
# documentation gives; with it the run must fail with status 7 within the wait and a few
# seconds, node 0 naming that pair of hosts and no other, and nothing may be left on any host;
# the same with one direction dropped, and again with every node late to MPI's start-up under a
# short deadline; then the fourth host cut off from all in the middle of the check, which node 0
# must name as such.
# Usage: pairs_test.sh PYTHON CHECK_RUN MPIEXEC PROGRAM PRELOAD
# Exits 77 (skipped) where namespaces cannot be made.
set -u
python=$1 check_run=$2 mpiexec=$3 program=$4 preload=$5
here=$(cd "$(dirname "$0")" && pwd)

. "$here/netns.sh"
missing=$(netns_missing nft ssh) && skip "$missing"

files=$(mktemp -d /tmp/range_sum-pairs.XXXXXX)
clean_up() {
  remove_hosts
  rm -rf "$files"
}
trap clean_up EXIT
trap 'exit 130' INT TERM
remove_stale_hosts pp
export NETNS_ISOLATE=1
make_hosts 4 pp "10.247.$(($$ % 250)).0/24" || skip "could not make network namespaces here"
h=("${NETNS_HOSTS[@]}")
net=${NETNS_SUBNET%.0/24}
# launch_on COUNT [tcp]: the launch line onto the first COUNT hosts; with tcp, every message of
# MPICH's over TCP on the bridge, so that a rule on it holds: UCX's shared memory would join
# processes of different hosts (one kernel) past it. (Its TCP alone has hung in MPI_Finalize
# between processes of one host, so healthy runs keep it.)
launch_on() {
  host_launcher "$mpiexec" 2 "$1" || return 1
  [ "${2:-}" != tcp ] || [ "$NETNS_MPI" != mpich ] || export UCX_TLS=tcp,self
}
launch_on 4 || skip "unknown launcher: $mpiexec"
start=("$here/on_host" "${h[0]}")
check=("$python" "$check_run" "${NETNS_CHECK_ARGS[@]}")
failed=0

# nodes_gone_within SECONDS PID: once range_sum has run on some host, waits until it runs on none
# (or until PID, the run's check, has ended), for at most SECONDS from the call, which comes as
# the run starts; prints how long that took, and fails when nodes still run then.
nodes_gone_within() {
  local limit=$1 run=$2 at=$SECONDS seen=
  while [ $((SECONDS - at)) -lt "$limit" ]; do
    if left_on_hosts | grep -q ' range_sum on '; then
      seen=1
    elif [ -n "$seen" ] || ! kill -0 "$run" 2>/dev/null; then
      echo "every node gone $((SECONDS - at)) s after the start"
      return 0
    fi
    sleep 0.1
  done
  echo "nodes still running $limit s after the start:" $(left_on_hosts | grep ' range_sum on ')
  return 1
}

# no_leftovers [CUT]: nothing may run on any host once a run is over but the hosts' sshd; on a
# host CUT off by a rule, what served it (its launcher daemon, the sshd session that started it,
# and on the first host the ssh client that reached it) outlives the launcher, as it would on a
# cluster until TCP gave up: those are noted and ended.
no_leftovers() {
  local cut=${1:-} pid name host
  for _ in $(seq 50); do [ -z "$(left_on_hosts)" ] && return 0; sleep 0.2; done
  while read -r pid name _ host; do
    [ -n "$pid" ] || continue
    if [ -n "$cut" ] && { { [ "$host" = "$cut" ] &&
      [[ "$name" =~ ^(orted|prted|hydra_pmi_proxy|sshd|sshd-session)$ ]]; } ||
      { [ "$host" = "${h[0]}" ] && [ "$name" = ssh ] &&
        tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qw -- "$cut"; }; }; then
      echo "note: what served the cut-off host outlived the launcher: $pid ($name on $host); killed"
      kill -KILL "$pid" 2>/dev/null
    else
      echo "still running after the run: $pid ($name) on $host"
      failed=1
    fi
  done <<<"$(left_on_hosts)"
}

# drop FROM TO [one-way]: host FROM drops its traffic with host TO (indices), IPv4 and IPv6 (UCX
# also takes the link-local address), both ways or only what it sends; undrop FROM lifts it.
drop() {
  local from=${h[$1]} to=$net.$(($2 + 1)) to6 rules
  to6=$(ip -n "${h[$2]}" -6 -o addr show dev eth0 scope link | awk '{print $4}' | cut -d/ -f1)
  rules="chain out { type filter hook output priority 0; ip daddr $to drop;"
  rules+="${to6:+ ip6 daddr $to6 drop;} }"
  [ "${3:-}" = one-way ] ||
    rules+=$'\n'"chain in { type filter hook input priority 0; ip saddr $to drop;${to6:+ ip6 saddr \
$to6 drop;} }"
  ip netns exec "$from" nft -f - <<<"table inet range_sum_pairs {"$'\n'"$rules"$'\n'"}" ||
    { echo "could not make the rule on $from"; failed=1; }
}
undrop() { ip netns exec "${h[$1]}" nft delete table inet range_sum_pairs; }

# measure_without_pairs WHAT: a run without --pairs while WHAT are cut apart, recorded for the
# documentation (a deadline, or a pass because the MPI's collectives never took that path), and
# nothing left after it.
measure_without_pairs() {
  local at=$SECONDS status
  echo "== without --pairs, $1 cut apart: what $NETNS_MPI does"
  timeout -k 5 20 "${start[@]}" "${NETNS_LAUNCH[@]}" -n 8 env RANGE_SUM_TIMEOUT=8 "$program" 100 \
    >"$files/out" 2>"$files/err"
  status=$?
  echo "measured: $NETNS_MPI without --pairs, $1 cut apart: status $status after" \
    "$((SECONDS - at)) s; total printed: $(grep -c '^Node 0: The total sum is 5050$' \
    "$files/out"); lines of ours: $(grep -c '^range_sum: ' "$files/err")"
  grep '^range_sum: ' "$files/err" | head -2
  # Where node 0 itself never ends MPI's start-up (MPICH 4.2's, which ends with a step every
  # connection takes), no code of range_sum's runs before the deadline: --pairs cannot either.
  start_up_held=
  grep -q "^range_sum: node 0 (host [^)]*) gave up after [0-9]* s, waiting in MPI's start-up" \
    "$files/err" && start_up_held=1
  no_leftovers
}

# Healthy: every pair of three hosts, and of all four, with --hosts's slowest pair.
for count in 3 4; do
  nodes=$((2 * count))
  launch_on "$count"
  echo "== --pairs --hosts, $nodes nodes on $count hosts"
  "${check[@]}" --nodes "$nodes" --arg=100 '--options=--pairs --hosts' --timeout 60 -- \
    "${start[@]}" "${NETNS_LAUNCH[@]}" -n "$nodes" "$program" --pairs --hosts 100 || failed=1
  no_leftovers
done

# The second host's traffic with the third dropped, both ways and then only what the second
# sends. node 0 waits 10 s for a pair (half the deadline of 20 s, which leaves MPI's start-up on
# a busy machine room): the run must fail with 7 naming that pair of hosts alone, every node
# gone within 10 s and a few more (two for the others' answers, two for the verdict, and the
# launcher's start and end). An MPI that connects
# every pair of nodes in its start-up (MPICH 4.0's UCX) keeps the two hosts' nodes there, so that
# they never say where they run: node 0 must then name those four nodes, and no pair, after
# waiting for them a third of what was left of the deadline (6 s). One whose
# start-up holds every node, node 0's too (measured first, without --pairs), leaves only the
# deadline: 4, every node's line saying it waited in MPI's start-up, as the guide says.
launch_on 4 tcp
pair_line="range_sum: node 0 \\(host ${h[0]}\\): (nodes [0-9]+ \\(host ${h[1]}\\) and [0-9]+ \\(host \
${h[2]}\\) could not exchange a message within 10 s|node 2 and 3 more nodes did not tell node 0 where \
they run within 6 s, so no pair with them was tested)"
for way in both one-way; do
  drop 1 2 "$way"
  if [ "$way" = both ]; then
    measure_without_pairs "${h[1]} and ${h[2]}"
  fi
  echo "== --pairs --timeout=20, ${h[1]} and ${h[2]} cut apart ($way)"
  expect=(--expect=pairs --line-like "$pair_line")
  [ -z "$start_up_held" ] || expect=(--expect=deadline=20 --all-speak --waiting "MPI's start-up")
  "${check[@]}" --nodes 8 --arg=100 --options=--pairs --timeout 40 "${expect[@]}" -- \
    "${start[@]}" "${NETNS_LAUNCH[@]}" -n 8 "$program" --pairs --timeout=20 100 &
  run=$!
  nodes_gone_within 24 "$run" || failed=1
  wait "$run" || failed=1
  no_leftovers
  undrop 1
done

# A late start, as on a busy machine (measured there: MPI's start-up taking seconds): every node
# held 3 s before MPI's start-up, the deadline 6 s, so that the check begins where its waits (3
# s) no longer fit before the deadline and each is cut to what is left of it. With what the
# second host sends the third dropped, node 0 must still name that pair alone (or those nodes
# that never said where they run): the nodes of the broken pair wait out their whole window, and
# their answers must still reach node 0 in time; a healthy pair, or one never tested, must not be
# named. The waits are cut, so their seconds are not the 3 s of the wait.
drop 1 2 one-way
echo "== --pairs --timeout=6, every node 3 s late to MPI's start-up, ${h[1]} and ${h[2]} cut apart"
late_line=${pair_line//within 10 s/within [0-9]+ s}
expect=(--expect=pairs --line-like "${late_line//within 6 s/within [0-9]+ s}")
[ -z "$start_up_held" ] || expect=(--expect=deadline=6 --all-speak --waiting "MPI's start-up")
"${check[@]}" --nodes 8 --arg=100 --options=--pairs --timeout 30 "${expect[@]}" -- \
  "${start[@]}" "${NETNS_LAUNCH[@]}" -n 8 env LD_PRELOAD="$preload" RANGE_SUM_KILL_RANK=all \
  RANGE_SUM_KILL_AT=init RANGE_SUM_KILL_SIGNAL=PAUSE RANGE_SUM_PAUSE_SECONDS=3 "$program" --pairs \
  --timeout=6 100 || failed=1
no_leftovers
undrop 1

# Without --pairs, the third host's traffic with the fourth: a pair of hosts whose nodes a
# recursive-doubling reduction pairs (ranks 4 and 6), where the second and third hosts' are
# paired by none.
drop 2 3
measure_without_pairs "${h[2]} and ${h[3]}"
undrop 2

# The fourth host cut off from all in the middle of the check: its two nodes are held where the
# check begins for them (MPI still moving what they sent, so that node 0 knows where they run),
# and meanwhile every packet in or out of that host is dropped. node 0 must name that host, and
# no pair of the others; and node 6, which starts the one pair of that host's own nodes (the
# lower rank starts each pair), as a node that never said what its pairs came to.
echo "== --pairs --timeout=20, ${h[3]} cut off from all in the middle of the check"
rm -rf "$files/records" && mkdir "$files/records"
"${check[@]}" --nodes 8 --arg=100 --options=--pairs --timeout 40 --expect=pairs \
  --line-like "range_sum: node 0 \\(host ${h[0]}\\): host ${h[3]}, where node 6 and 1 \
more run, could not exchange a message with any of the other 3 hosts within 10 s" \
  --line-like "range_sum: node 0 \\(host ${h[0]}\\): node 6 \\(host ${h[3]}\\) did not tell \
node 0 what its pairs came to within [0-9]+ s, so they are not known" -- \
  "${start[@]}" "${NETNS_LAUNCH[@]}" -n 8 env LD_PRELOAD="$preload" \
  RANGE_SUM_RECORD_DIR="$files/records" RANGE_SUM_KILL_RANK=6,7 RANGE_SUM_KILL_AT=pairs \
  RANGE_SUM_KILL_SIGNAL=PROGRESS RANGE_SUM_PAUSE_SECONDS=4 "$program" --pairs --timeout=20 100 &
run=$!
for _ in $(seq 300); do
  [ "$(ls "$files/records" | wc -l)" -eq 8 ] && break
  kill -0 "$run" 2>/dev/null || break
  sleep 0.1
done
if [ "$(ls "$files/records" | wc -l)" -ne 8 ]; then
  echo "the nodes did not all start within 30 s"
  failed=1
else
  # Every node has started MPI; a second for where each runs to reach node 0.
  sleep 1
  ip netns exec "${h[3]}" nft -f - <<'RULES' || { echo "could not cut ${h[3]} off"; failed=1; }
table inet range_sum_cut {
  chain in { type filter hook input priority 0; policy drop; iifname "lo" accept; }
  chain out { type filter hook output priority 0; policy drop; oifname "lo" accept; }
}
RULES
fi
nodes_gone_within 30 "$run" || failed=1
wait "$run" || failed=1
no_leftovers "${h[3]}"
exit $failed
