#!/usr/bin/env bash
# How a run ends when several nodes end at once, repeated, on one host and across two and three
# test hosts (network namespaces, netns.sh): the deadline passing on every node with one held, a
# SIGINT and a SIGTERM to the launcher, and one node's SIGINT beside the others' deadline. The
# three series run at once, on hosts of their own: each run mostly waits (for its deadline, for
# the launcher to end), and a busy machine is what the endings must hold on. Under
# MPICH's hydra the launcher's status must be exactly one that a node's line names (4, 130, 143),
# never 0 and never an OR of two; hydra's own accounting gave both (pmodels/mpich#7057). Every
# run is checked against the model by check_run.py, which holds hydra to that rule; other
# launchers must fail the run, with whatever status is their own.
# Usage: endings_test.sh PYTHON CHECK_RUN MPIEXEC PROGRAM PRELOAD
# Exits 77 (skipped) where namespaces cannot be made.
set -u
python=$1 check_run=$2 mpiexec=$3 program=$4 preload=$5
here=$(cd "$(dirname "$0")" && pwd)

. "$here/netns.sh"
missing=$(netns_missing ssh) && skip "$missing"

logs=$(mktemp -d /tmp/range_sum-endings.XXXXXX)
trap 'remove_hosts; rm -rf "$logs"' EXIT
trap 'exit 130' INT TERM
remove_stale_hosts re
make_hosts 5 re "10.248.$(($$ % 250)).0/24" || skip "could not make network namespaces here"
h=("${NETNS_HOSTS[@]}")
# The race is hydra's: it gets most of the runs, seven of each case on each host count.
case "$("$mpiexec" --version 2>&1)" in
*HYDRA*) runs=7 ;;
*) runs=2 ;;
esac

# case name|check_run's expectation|the nodes' fault (node 1 held, or every node waiting)
held=(RANGE_SUM_KILL_RANK=1 RANGE_SUM_KILL_AT=gather RANGE_SUM_KILL_SIGNAL=PAUSE
  RANGE_SUM_PAUSE_SECONDS=60 RANGE_SUM_TIMEOUT=2)
all_wait=(RANGE_SUM_KILL_RANK=all RANGE_SUM_KILL_AT=gather RANGE_SUM_KILL_SIGNAL=PAUSE
  RANGE_SUM_PAUSE_SECONDS=60)
failed=0
# run_case HOSTS NAME RUNS EXPECTATION... -- FAULT...: one case, RUNS times, on the hosts of
# NETNS_HOSTS (none: this machine's own launch, no test host).
run_case() {
  local count=$1 name=$2 each=$3 expect=() fault=() start=() launch=() hosts=
  shift 3
  while [ "$1" != -- ]; do expect+=("$1"); shift; done
  shift
  fault=("$@")
  if [ "$count" -eq 0 ]; then
    launch=("$mpiexec" -n 4)
  else
    host_launcher "$mpiexec" 4 "$count" || skip "unknown launcher: $mpiexec"
    start=("$here/on_host" "${NETNS_HOSTS[0]}")
    launch=("${NETNS_LAUNCH[@]}" -n 4)
    hosts=$(IFS=,; echo "${NETNS_HOSTS[*]}")
  fi
  echo "== $name, $( [ "$count" -eq 0 ] && echo "one host" || echo "$count test hosts")"
  "$python" "$check_run" ${NETNS_CHECK_ARGS[@]+"${NETNS_CHECK_ARGS[@]}"} --nodes 4 \
    --arg=2147483647 --runs "$each" ${hosts:+--hosts "$hosts"} "${expect[@]}" -- \
    ${start[@]+"${start[@]}"} "${launch[@]}" env LD_PRELOAD="$preload" "${fault[@]}" \
    "$program" 2147483647 || failed=1
}

# series COUNT FIRST: every case, on COUNT hosts from h[FIRST] on (0: this machine's own launch).
series() {
  local count=$1
  NETNS_HOSTS=("${h[@]:$2:$count}")
  run_case "$count" "deadline, node 1 held" "$runs" --expect=deadline=2 --timeout 25 -- \
    "${held[@]}"
  for signal in INT TERM; do
    run_case "$count" "SIG$signal to the launcher" "$runs" --send="$signal" --expect=interrupt \
      --timeout 30 -- "${all_wait[@]}"
  done
  # Node 2 takes SIGINT in its start-up, within a few tenths of a second of the others' deadline
  # (both counted from the process's start), before or after it.
  for delay in 1800 2000 2200; do
    run_case "$count" "node 2 SIGINT at ${delay} ms, the others' deadline at 2 s" \
      $(((runs + 2) / 3)) --expect=deadline=2 --or-stopped --timeout 25 -- \
      RANGE_SUM_KILL_RANK=2 RANGE_SUM_KILL_AT=init RANGE_SUM_KILL_SIGNAL=INT \
      RANGE_SUM_KILL_DELAY_MS="$delay" RANGE_SUM_TIMEOUT=2
  done
  return $failed
}

series 0 0 >"$logs/0" 2>&1 &
one=$!
series 2 0 >"$logs/2" 2>&1 &
two=$!
series 3 2 >"$logs/3" 2>&1 &
three=$!
for pid in $one $two $three; do wait "$pid" || failed=1; done
cat "$logs/0" "$logs/2" "$logs/3"
exit $failed
