#!/usr/bin/env bash
# Runs range_sum on one node under valgrind's memcheck and checks its output against the model;
# any memcheck error that the suppressions do not put down to the MPI libraries fails the run.
# Usage: memcheck.sh PYTHON CHECK_RUN PROGRAM ARGUMENT
# Exits 77 (skipped) where valgrind is not installed.
set -u
python=$1 check_run=$2 program=$3 arg=$4
here=$(cd "$(dirname "$0")" && pwd)
command -v valgrind >/dev/null || { echo "skipped: valgrind is not installed"; exit 77; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
supps=(--suppressions="$here/valgrind.supp")
# Open MPI's own list, where this Open MPI ships one.
for file in /usr/share/openmpi/openmpi-valgrind.supp; do
  [ -f "$file" ] && supps+=(--suppressions="$file")
done
# hwloc's x86 probe cannot run under valgrind and says so on standard error; the other probes
# do the job. Debug information is kept for plugins the MPI unloads, so their leaks have names.
HWLOC_COMPONENTS=-x86 "$python" "$check_run" --nodes 1 --arg="$arg" --timeout 240 -- \
  valgrind -q --error-exitcode=99 --keep-debuginfo=yes --leak-check=full \
  --errors-for-leak-kinds=definite --track-origins=yes "${supps[@]}" --log-file="$log" \
  "$program" "$arg"
status=$?
if [ -s "$log" ]; then
  echo "--- memcheck's log ---"
  cat "$log"
fi
exit $status
