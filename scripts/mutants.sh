#!/usr/bin/env bash
# Breaks the program on purpose, one fault at a time, and runs the unit and end-to-end tests
# against each broken build: a fault that no test fails on is a hole in the suite. Not run in CI.
# Each mutant is one sed expression on one file of a copy of the committed tree (git archive
# HEAD; FROM=worktree copies the working tree's files as they are instead, and TESTS=worktree only
# its tests/ over the committed tree, to try a suite that is not committed yet against the
# committed program); the working tree itself is never touched. One build tree, rebuilt for each
# mutant; the unmutated build runs first, and a test that fails there does not count.
# Usage: scripts/mutants.sh [NAME...]   (NAMEs from the table below; by default all of them)
#   MPI=openmpi (the default) or MPI=mpich: the MPI to build against
#   JOBS=N: tests at once (default three a core); WORK=DIR: the folder for the copy, the build and
#   each mutant's test log (default a new one in /var/tmp, removed at the end unless KEEP=1)
# Prints, for each mutant, "caught" and the tests that failed, or "MISSED"; exits 1 if any was
# missed or did not apply.
set -euo pipefail
cd "$(dirname "$0")/.."
PROG=mutants.sh
. scripts/setup.sh

# name|file|sed expression|what it breaks
mutants=(
  'deadline-status-5|src/core/exit_status.hpp|s/exit_deadline = 4,/exit_deadline = 5,/|the deadline ends with 5'
  'no-total-line|src/run/verdict.cpp|s/^  print_line\(total_line\(static_cast<std::int64_t>\(total\)\)\);/  (void)total;/|node 0 does not print the total'
  'no-gave-up-line|src/node/end_node.cpp|s/^  say\(ending_line\(ending.say, identity\(\), detail, context\)\);/  if (ending.say != Say::gave_up) { say(ending_line(ending.say, identity(), detail, context)); }/|a node at its deadline says nothing'
  'no-stopped-line|src/node/end_node.cpp|s/^  say\(ending_line\(ending.say, identity\(\), detail, context\)\);/  if (ending.say != Say::stopped) { say(ending_line(ending.say, identity(), detail, context)); }/|a node that a signal stops says nothing'
  'no-wrong-sum-line|src/run/verdict.cpp|s/^    say\(line\);/    (void)line;/|node 0 does not say which sum is wrong'
  'my-start-off-by-one|src/core/node_range.cpp|s/my_rank\} \* chunk_size \+ 1;/my_rank} * chunk_size + 2;/|each block starts one number late'
  'no-clamp|src/core/node_range.cpp|s/std::min<std::int64_t>\(my_stop, max_number\)/my_stop/|the last block is added past N'
  'no-total-check|src/core/verdict.cpp|s/if \(lines.empty\(\) && static_cast/if (false \&\& lines.empty() \&\& static_cast/|the verdict does not check the total'
  'no-separator|src/run/verdict.cpp|s/^  print_line\(""\);/  \/\/ no separator/|node 0 prints no blank line before its report'
  'announce-my-last|src/core/output_lines.hpp|s/range.my_start, range.my_stop\);/range.my_start, range.my_last);/|the announcement gives my_last for my_stop'
  'report-always-passed|src/core/report_json.cpp|s/\([a-z]+\.status == 0 \? "true" : "false"\)/std::string("true")/|--report says passed whatever the status'
  'early-exit-status-1|src/core/exit_status.hpp|s/exit_ended_early = 5,/exit_ended_early = 1,/|an early end ends with 1'
  'announce-twice|src/main.cpp|s/^  print_line\(announcement_line\(run.rank, range\)\);/&\n&/|each node announces its block twice'
  'cpu-list-spaced|src/core/placement.cpp|s/list \+= list.empty\(\) \? "" : ",";/list += list.empty() ? "" : ", ";/|--hosts writes ", " between a CPU list'"'"'s items'
)

mpi=${MPI:-openmpi}
select_mpi "$mpi"
wanted=("$@")
work=${WORK:-$(mktemp -d /var/tmp/range_sum-mutants.XXXXXX)}
[ -n "${WORK:-}" ] || [ "${KEEP:-}" = 1 ] || trap 'rm -rf "$work"' EXIT
src=$work/src build=$work/build
rm -rf "$src"
mkdir -p "$src"
case "${FROM:-head}" in
head) git archive HEAD | tar -x -C "$src" ;;
worktree)
  git ls-files -z --cached --others --exclude-standard |
    tar --null --ignore-failed-read -T - -c 2>/dev/null | tar -x -C "$src"
  ;;
*) die "FROM must be head or worktree, not '$FROM'" ;;
esac
if [ "${TESTS:-}" = worktree ]; then
  git ls-files -z --cached --others --exclude-standard tests |
    tar --null --ignore-failed-read -T - -c 2>/dev/null | tar -x -C "$src"
fi

echo "$PROG: building $src against $mpi in $build"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release "${MPI_CMAKE_ARGS[@]}" \
  -DRANGE_SUM_BENCHMARKS=OFF -DRANGE_SUM_SHARED_TESTS=OFF -DRANGE_SUM_LINT=OFF \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; die "configuring failed"; }
jobs=${JOBS:-$((3 * $(nproc)))}

# run_tests LOG: builds and runs the unit and end-to-end tests; prints the names of those that
# failed; fails where the build does.
run_tests() {
  cmake --build "$build" -j "$(nproc)" >"$1.build" 2>&1 || return 1
  (cd "$build" && ctest -R '^(unit|e2e)\.' -j "$jobs" --timeout 600 >"$1" 2>&1) || true
  sed -n '/^The following tests FAILED:/,$ s/^[[:space:]]*[0-9]* - \([^ ]*\) .*/\1/p' "$1" | sort -u
}

echo "$PROG: the unmutated build"
baseline=$(run_tests "$work/unmutated.log") || die "the unmutated tree did not build: $work/unmutated.log.build"
[ -z "$baseline" ] || echo "$PROG: failing without a mutant (not counted):" $baseline

missed=0 caught=0 broken=0
for entry in "${mutants[@]}"; do
  IFS='|' read -r name file expression what <<<"$entry"
  if [ ${#wanted[@]} -gt 0 ] && [[ " ${wanted[*]} " != *" $name "* ]]; then
    continue
  fi
  cp "$src/$file" "$work/original"
  sed -E -i -e "$expression" "$src/$file"
  if cmp -s "$src/$file" "$work/original"; then
    echo "$PROG: $name: DOES NOT APPLY (the sed expression changed nothing in $file)"
    broken=$((broken + 1))
    continue
  fi
  started=$SECONDS
  if failed=$(run_tests "$work/$name.log"); then
    failed=$(comm -23 <(echo "$failed") <(echo "$baseline") | grep . || true)
    if [ -n "$failed" ]; then
      caught=$((caught + 1))
      echo "$PROG: $name ($what): caught by $(echo "$failed" | wc -l) tests in $((SECONDS - started)) s:" \
        $failed
    else
      missed=$((missed + 1))
      echo "$PROG: $name ($what): MISSED, every test passed ($work/$name.log)"
    fi
  else
    broken=$((broken + 1))
    echo "$PROG: $name: DOES NOT BUILD ($work/$name.log.build)"
  fi
  cp "$work/original" "$src/$file"
done
cmake --build "$build" -j "$(nproc)" >/dev/null 2>&1 || true
echo "$PROG: $caught caught, $missed missed, $broken did not apply or build (against $mpi)"
[ "$missed" -eq 0 ] && [ "$broken" -eq 0 ]
