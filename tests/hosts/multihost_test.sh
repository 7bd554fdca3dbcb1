#!/usr/bin/env bash
# Runs range_sum across three test hosts (network namespaces on a bridge, two slots each, listed
# in a hostfile of the launcher's own format, each running its own sshd), the launcher started on
# the first host and reaching the others through ssh, network traffic held to TCP on the bridge,
# and checks each run against the independent model. Beside those runs, at once, the lines that
# name nodes must name each with the host it ran on, as the hostfile places them: a deadline's
# lines (node 3 stopped at the gather), a wrong sum's line (worked by hand), the world check's line
# (the program by hand on the second host, inside a leftover Slurm step) and --hosts's lines.
# Then RANGE_SUM_TIMEOUT set for the launcher must reach the nodes on the other hosts exactly as
# doc/guide.md says: under Open MPI only through -x, under hydra through its own forwarding;
# and of the rest of the launcher's environment, what ssh itself carries (LANG, LC_*).
# Then a launch to a host whose key the client does not know, and to a host whose sshd is
# stopped: a failure within a bound, with ssh's message, and nothing left.
# Then one host is cut off in the middle of a run: with RANGE_SUM_TIMEOUT every node on every
# host must be gone soon after the deadline, whatever the launcher does.
# Usage: multihost_test.sh PYTHON CHECK_RUN MPIEXEC PROGRAM PRELOAD
# PRELOAD is the fault tests' library, which holds one node back long enough to cut its host off.
# Exits 77 (skipped) where namespaces cannot be made.
set -u
python=$1 check_run=$2 mpiexec=$3 program=$4 preload=$5
here=$(cd "$(dirname "$0")" && pwd)

. "$here/netns.sh"
missing=$(netns_missing nft ssh) && skip "$missing"

files=$(mktemp -d /tmp/range_sum-hosts.XXXXXX)
hostfile=$files/hosts
# Removes the hosts, the bridge and the hostfiles.
clean_up() {
  remove_hosts
  rm -rf "$files"
}
trap clean_up EXIT
trap 'exit 130' INT TERM
remove_stale_hosts
make_hosts 3 || skip "could not make network namespaces here"
h=("${NETNS_HOSTS[@]}")

host_launcher "$mpiexec" 2 || skip "unknown launcher: $mpiexec"
use_hostfile "$hostfile" 2 "${h[@]}"
echo "hostfile for $NETNS_MPI: $(paste -sd, "$hostfile")"
# Started on the first host, as a user on a cluster's login node would.
start=("$here/on_host" "${h[0]}")
check=("$python" "$check_run" "${NETNS_CHECK_ARGS[@]}")

failed=0
# The host of each rank as the hostfile gives them: its hosts in order, each filled with its
# slots, as both launchers do when started on the hostfile's first host. The --hosts case below
# holds the launcher to it through the fault library's record of each rank's host.
placed=$(awk '{ sub(/ slots=/, ":"); split($0, f, ":"); for (i = 0; i < f[2]; i++) print f[1] }' \
  "$hostfile" | paste -sd, -)
echo "the hostfile's placement by rank: $placed"
# The deadline as each launcher forwards it to the other hosts (see the forwarding cases below):
# 10 s, since node 0 must be in the gather by then to name the missing node, past a start-up over
# ssh that has taken more than 5 s on two busy cores.
case "$NETNS_MPI" in
openmpi) forward=(-x RANGE_SUM_TIMEOUT=10) ;;
mpich) forward=(-genv RANGE_SUM_TIMEOUT 10) ;;
esac

# The lines that name nodes, across the hosts, each node with the host it ran on: a deadline's
# lines with node 3 (on the second host) stopped before it sends its sum; the wrong sum of a
# node on another host; the world check's line of the program run by hand on the second host
# inside a leftover Slurm step; --hosts's lines. They run at once, beside the good runs below,
# each with what it leaves checked by check_run, and each prints when all have ended.
named_stopped() {
  echo "== 6 nodes, node 3 on ${h[1]} stopped at the gather, the deadline forwarded:" \
    "${forward[*]}"
  "${check[@]}" --nodes 6 --arg=2147483647 --expect=deadline=10 --missing=3 \
    --placement="$placed" --timeout 35 -- "${start[@]}" "${NETNS_LAUNCH[@]}" "${forward[@]}" \
    -n 6 env LD_PRELOAD="$preload" RANGE_SUM_KILL_RANK=3 RANGE_SUM_KILL_AT=gather \
    RANGE_SUM_KILL_SIGNAL=STOP "$program" 2147483647
}
# A wrong sum, worked by hand for N = 100 on 6 nodes (blocks of 17; the last, 86..100, of 15):
# rank|what is added|the sum node 0 gets|the node's own sum|the total node 0 prints
altered=("3|1|1021|1020|5051" "5|-7|1388|1395|5043")
named_altered() {
  local case rank delta sent own total out status ours line problems on
  for case in "${altered[@]}"; do
    IFS='|' read -r rank delta sent own total <<<"$case"
    IFS=, read -r -a on <<<"$placed"
    echo "== 6 nodes, N = 100, node $rank on ${on[$rank]} sends its sum $delta off"
    out=$("${start[@]}" timeout -k 5 60 "${NETNS_LAUNCH[@]}" -n 6 env LD_PRELOAD="$preload" \
      RANGE_SUM_ALTER_RANK="$rank" RANGE_SUM_ALTER_BY="$delta" "$program" 100 2>"$files/err.$rank")
    status=$?
    ours=$(grep '^range_sum: ' "$files/err.$rank")
    line="range_sum: node 0 (host ${on[0]}): node $rank (host ${on[$rank]}) sent $sent,"
    line+=" expected $own"
    problems=()
    [ "$status" -eq 3 ] || problems+=("status $status, expected 3")
    [ "$ours" = "$line" ] || problems+=("expected exactly this line of ours: $line")
    grep -qxF "Node $rank's numbers summed to $sent " <<<"$out" ||
      problems+=("no line of node $rank's sum as node 0 got it, $sent")
    grep -qxF "Node 0: The total sum is $total" <<<"$out" || problems+=("no total of $total")
    if [ ${#problems[@]} -eq 0 ]; then
      echo "ok: status 3, $ours"
    else
      echo "$out"
      cat "$files/err.$rank"
      printf '%s\n' "${problems[@]}"
      return 1
    fi
  done
}
named_world() {
  echo "== range_sum by hand on ${h[1]}, SLURM_STEP_NUM_TASKS=2 and SLURM_PROCID=0 left over"
  "${check[@]}" --nodes 2 --arg=10 --expect=world --placement="${h[1]},${h[1]}" --timeout 60 -- \
    "$here/on_host" "${h[1]}" env SLURM_STEP_NUM_TASKS=2 SLURM_PROCID=0 "$program" 10
}
named_hosts() {
  local recorded
  mkdir "$files/records"
  echo "== 6 nodes with --hosts, placed $placed"
  "${check[@]}" --nodes 6 --arg=2147483647 --options=--hosts --placement="$placed" --timeout 60 \
    -- "${start[@]}" "${NETNS_LAUNCH[@]}" -n 6 env LD_PRELOAD="$preload" \
    RANGE_SUM_RECORD_DIR="$files/records" "$program" --hosts 2147483647 || return 1
  recorded=$(for rank in 0 1 2 3 4 5; do cat "$files/records/$rank"; done | paste -sd, -)
  [ "$recorded" = "$placed" ] ||
    { echo "the ranks ran on $recorded, not as the hostfile places them"; return 1; }
}
named_cases=(named_stopped named_altered named_world named_hosts)
named_pids=()
for name in "${named_cases[@]}"; do
  "$name" >"$files/$name" 2>&1 &
  named_pids+=($!)
done

# nodes|argument: the whole range, a small case with empty blocks, an odd count, a refusal.
for case in "6|2147483647" "6|20" "5|100000" "6|NONE"; do
  nodes=${case%%|*} arg=${case#*|}
  if [ "$arg" = NONE ]; then model=() args=(); else model=(--arg="$arg") args=("$arg"); fi
  echo "== $nodes nodes, argument ${args[*]:-(none)}, from ${h[0]}"
  "${check[@]}" --nodes "$nodes" "${model[@]}" --timeout 90 -- "${start[@]}" "${NETNS_LAUNCH[@]}" \
    -n "$nodes" "$program" "${args[@]}" || failed=1
done
# Every rank must have run on its own host's namespace: two processes on each of the three.
placement=$("${start[@]}" "${NETNS_LAUNCH[@]}" -n 6 hostname | sort | uniq -c | awk '{print $1}' |
  tr '\n' ' ')
echo "processes per host: $placement"
[ "$placement" = "2 2 2 " ] || { echo "expected two processes on each host"; failed=1; }
for pid in "${named_pids[@]}"; do wait "$pid" || failed=1; done
for name in "${named_cases[@]}"; do cat "$files/$name"; done

# Whether the deadline reaches the other hosts: four nodes on the second and third host (none on
# the launcher's own, whose nodes get the launcher's whole environment), node 1 held, alive and
# idle, for a minute before it sends its sum. Where the nodes have the deadline they give up after
# 5 s; where they do not, the run is still waiting at 15 s. The caller's value is set in the
# launcher's environment. (Held rather than stopped: Open MPI resumes stopped processes when it
# ends a job, and a stopped node 1 resumed after another node gave up could still complete node
# 0's gather before node 0's own deadline.)
# launcher's environment|launcher's flags|deadline on the other hosts (seconds, or none)
case "$NETNS_MPI" in
openmpi)
  cases=("RANGE_SUM_TIMEOUT=5||none" # Open MPI forwards only its own settings
    "RANGE_SUM_TIMEOUT=5|-x RANGE_SUM_TIMEOUT|5"
    "|-x RANGE_SUM_TIMEOUT=5|5")
  ;;
mpich)
  cases=("RANGE_SUM_TIMEOUT=5||5" # hydra forwards the whole environment
    "|-genv RANGE_SUM_TIMEOUT 5|5"
    "RANGE_SUM_TIMEOUT=5|-genvlist UCX_TLS,UCX_NET_DEVICES|none") # or only what it lists
  ;;
esac
use_hostfile "$files/others" 2 "${h[1]}" "${h[2]}"
for case in "${cases[@]}"; do
  IFS='|' read -r caller flags deadline <<<"$case"
  read -r -a flags <<<"$flags"
  read -r -a caller <<<"$caller"
  if [ "$deadline" = none ]; then expect=(--expect=hang --timeout 15)
  else expect=(--expect=deadline="$deadline" --timeout 25); fi
  echo "== 4 nodes on ${h[1]} and ${h[2]}, node 1 held; launcher's environment:" \
    "${caller[*]:-nothing}, flags: ${flags[*]:-none}; deadline on the other hosts: $deadline"
  "${check[@]}" --nodes 4 --arg=2147483647 "${expect[@]}" -- "${start[@]}" \
    env "${caller[@]}" "${NETNS_LAUNCH[@]}" "${flags[@]}" -n 4 env LD_PRELOAD="$preload" \
    RANGE_SUM_KILL_RANK=1 RANGE_SUM_KILL_AT=gather RANGE_SUM_KILL_SIGNAL=PAUSE \
    RANGE_SUM_PAUSE_SECONDS=60 "$program" 2147483647 || failed=1
  # The launcher's daemons end the nodes on their hosts once it is gone.
  for _ in $(seq 50); do [ -z "$(left_on_hosts)" ] && break; sleep 0.2; done
  left=$(left_on_hosts)
  [ -z "$left" ] || { echo "still running 10 s after the run:" $left; failed=1; }
done

# What of the launcher's environment reaches the other hosts besides what the launcher forwards:
# ssh sends LANG and LC_* (SendEnv), and sshd takes them (AcceptEnv), as Debian configures both,
# so under every launcher a LC_ variable arrives, even where the launcher forwards nothing.
# flags|what the other hosts' processes see of LC_RANGE_SUM_PROBE and RANGE_SUM_PROBE
case "$NETNS_MPI" in
openmpi) cases=("|lc=1 plain=" "-x RANGE_SUM_PROBE|lc=1 plain=1") ;;
mpich)
  cases=("|lc=1 plain=1" "-genvlist UCX_TLS,UCX_NET_DEVICES|lc=1 plain=" "-genvnone|lc=1 plain=")
  ;;
esac
for case in "${cases[@]}"; do
  IFS='|' read -r flags expected <<<"$case"
  read -r -a flags <<<"$flags"
  echo "== what reaches ${h[1]} and ${h[2]} with flags ${flags[*]:-none}: $expected"
  # Standard output alone: PRRTE's ssh launcher warns on standard error of a setpgid() it lost
  # a race for, which is no word of the hosts'.
  seen=$("${start[@]}" env LC_RANGE_SUM_PROBE=1 RANGE_SUM_PROBE=1 timeout -k 5 60 \
    "${NETNS_LAUNCH[@]}" "${flags[@]}" -n 4 sh -c \
    'echo "lc=${LC_RANGE_SUM_PROBE-} plain=${RANGE_SUM_PROBE-}"' 2>/dev/null)
  if [ "$seen" = "$(printf '%s\n' "$expected" "$expected" "$expected" "$expected")" ]; then
    echo "ok: $expected on all 4"
  else
    echo "seen on the other hosts:"; echo "$seen"; failed=1
  fi
done
use_hostfile "$hostfile" 2 "${h[@]}"

# A launch that cannot reach one host, as ssh fails there: the client does not know its key (it
# must never ask, nor learn it), or its sshd is stopped. The launch must fail and say why, print
# no total, and leave nothing behind. Open MPI's launchers and hydra from MPICH 4.2 give up by
# themselves, with ssh's message or their own (hydra 4.2 may end before it has passed ssh's on);
# hydra 4.0 waits for the proxy that never started (pmodels/mpich#1620), even past its
# MPIEXEC_TIMEOUT, so the bound of a site's check (timeout) ends it, with ssh's message, and the
# nodes it started give up by their own deadline.
launcher_failed='unable to reliably start one or more daemons|Launch proxy failed'
# unreachable WHAT MESSAGE: runs the launch on every host and checks it.
unreachable() {
  local what=$1 message=$2 output status problems=()
  echo "== 6 nodes, ${h[2]} $what, bounded by timeout 10, RANGE_SUM_TIMEOUT=5"
  output=$("${start[@]}" timeout -k 5 10 env RANGE_SUM_TIMEOUT=5 "${NETNS_LAUNCH[@]}" -n 6 \
    "$program" 100 2>&1)
  status=$?
  case "$status" in
  0) problems+=("the launch exited with 0") ;;
  124) echo "note: the launcher did not end by itself; the bound ended it (status 124)" ;;
  *) echo "the launcher ended by itself with status $status" ;;
  esac
  if grep -qF "$message" <<<"$output"; then
    echo "ssh's message: $message"
  elif [ "$status" -ne 124 ] && grep -qE "$launcher_failed" <<<"$output"; then
    echo "the launcher's message: $(grep -oE "$launcher_failed" <<<"$output" | head -n 1)"
  else
    problems+=("neither ssh's '$message' nor the launcher's own message")
  fi
  ! grep -q '^Node 0: The total sum is' <<<"$output" || problems+=("a total was printed")
  for _ in $(seq 50); do [ -z "$(left_on_hosts)" ] && break; sleep 0.2; done
  left=$(left_on_hosts)
  [ -z "$left" ] || problems+=("still running 10 s after the launch: $(echo $left)")
  [ ${#problems[@]} -eq 0 ] && return 0
  echo "$output"
  printf '%s\n' "${problems[@]}"
  failed=1
}
known=$(ssh_dir)/known_hosts
cp "$known" "$files/known_hosts"
grep -v "^${h[2]}," "$files/known_hosts" >"$known"
unreachable "unknown to the client" "Host key verification failed."
cp "$files/known_hosts" "$known"
stop_sshd "${h[2]}"
unreachable "with its sshd stopped" "port 22: Connection refused"
start_sshd "${h[2]}" || { echo "sshd did not start again on ${h[2]}"; failed=1; }

# Node 4, on the third host, waits 3 s before sending its sum. Once the third host's nodes have
# started (a launcher starts nodes only when every host's daemon has called in), every packet in
# or out of that host is dropped, so the run cannot complete: the cut falls in MPI start-up or in
# that wait. Every node gives up 5 s after its own start; 15 s after the cut none may be left on
# any host. The launchers wait on the lost host forever; the check kills them.
partition_env=()
# UCX's shared memory would carry the cut-off host's messages past the dropped traffic.
[ "$NETNS_MPI" = mpich ] && partition_env=(env UCX_TLS=tcp,self)
echo "== 6 nodes, ${h[2]} cut off mid-run, RANGE_SUM_TIMEOUT=5"
"${check[@]}" --nodes 6 --arg=2147483647 --timeout 25 --expect=deadline=5 --placement="$placed" -- \
  "${start[@]}" "${partition_env[@]}" "${NETNS_LAUNCH[@]}" -n 6 env LD_PRELOAD="$preload" \
  RANGE_SUM_KILL_RANK=4 RANGE_SUM_KILL_AT=gather RANGE_SUM_KILL_SIGNAL=PAUSE RANGE_SUM_TIMEOUT=5 \
  "$program" 2147483647 &
run=$!
nodes_on() { processes_on "$1" | awk '$2 == "range_sum"'; }
for _ in $(seq 200); do
  [ -n "$(nodes_on "${h[2]}")" ] && break
  kill -0 "$run" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$(nodes_on "${h[2]}")" ]; then
  echo "no node started on ${h[2]} within 20 s"
  failed=1
else
  ip netns exec "${h[2]}" nft -f - <<'EOF' || { echo "could not cut ${h[2]} off"; failed=1; }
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
# What served the lost host outlives the check, which kills the launcher's session: that host's
# launcher daemon and the sshd session that started it, and, on the first host, the ssh client
# that reached it (hydra starts each in a session of its own). Cut off, none of them learns that
# the launcher is gone; on a cluster they would wait for TCP to give up. They are noted and
# ended; anything else still running fails the test.
while read -r pid name _ host; do
  [ -n "$pid" ] || continue
  if { [ "$host" = "${h[2]}" ] && [[ "$name" =~ ^(orted|prted|hydra_pmi_proxy|sshd|sshd-session)$ ]]; } ||
    { [ "$host" = "${h[0]}" ] && [ "$name" = ssh ] &&
      tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qw -- "${h[2]}"; }; then
    echo "note: what served the lost host outlived the launcher: $pid ($name on $host); killed"
    kill -KILL "$pid" 2>/dev/null
  else
    echo "still running after the check: $pid ($name) on $host"
    failed=1
  fi
done <<<"$(left_on_hosts)"
exit $failed
