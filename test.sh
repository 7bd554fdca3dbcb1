#!/usr/bin/env bash
# Installs what is missing, builds range_sum and runs its whole test suite; exits non-zero on any
# failure. MPI=openmpi, MPI=mpich or MPI=auto (the MPI on PATH) tests one MPI; by default both
# Open MPI and MPICH are tested, one build each. The first MPI's tree also carries the static
# checks; then come a build with AddressSanitizer and UndefinedBehaviorSanitizer against the first
# MPI, the argument parser under libFuzzer, a clang build against Open MPI and an arm64 cross
# build against MPICH run under qemu (each of the last two where its MPI is tested).
# CHECKS=basic leaves out these four; CHECKS=release also leaves out the static checks, which
# hold the sources alone (what .ci/run runs on a second Debian release: see doc/testing.md).
# As root every prerequisite can be installed, so there a test skipped for want of one is a
# failure; one skipped for a fault of the platform that no install mends is listed with why.
set -euo pipefail
cd "$(dirname "$0")"
PROG=test.sh
. scripts/setup.sh

mpis=${MPI:-openmpi mpich}
checks=${CHECKS:-all}
case "$checks" in
all | basic | release) ;;
*) die "CHECKS must be all, basic or release, not '$checks'" ;;
esac

# How long each step took, printed when the script ends, however it ends; and a warning when the
# whole run takes longer than CI can afford to grow into (doc/testing.md).
steps=()
started=$SECONDS
# step NAME COMMAND...: runs the command as one timed step.
step() {
  local name=$1 at=$SECONDS
  shift
  "$@"
  steps+=("$name $((SECONDS - at))")
}
report_times() {
  local entry total=$((SECONDS - started))
  for entry in ${steps[@]+"${steps[@]}"}; do
    printf '%s: %-44s %4d s\n' "$PROG" "${entry% *}" "${entry##* }"
  done
  printf '%s: %-44s %4d s\n' "$PROG" "the whole run" "$total"
  [ "$total" -le 3600 ] ||
    echo "$PROG: warning: the whole run took $((total / 60)) minutes, more than 60" >&2
}
trap report_times EXIT

# Everything the trees need, every MPI among them: each build also looks for the others'
# launchers.
install_everything() {
  install_build_tools
  # The benchmarks' library; what the launch, several-host, Slurm and packaging tests drive
  # (Slurm's PMIx plugin loads libpmix2, which only Open MPI would pull in; lintian judges the
  # package; the hosts reach each other through OpenSSH); valgrind, qemu for the emulated
  # processors; for the reports the tools that read them as sites do (jsonschema, xmllint,
  # junitparser, Prometheus's node exporter and client parser); the static checkers where they
  # run.
  install_packages libbenchmark-dev iproute2 util-linux nftables slurm-wlm libpmix2 munge man-db \
    dpkg-dev lintian openssh-client openssh-server valgrind qemu-user-static python3-jsonschema \
    libxml2-utils python3-junitparser prometheus-node-exporter python3-prometheus-client
  [ "$checks" = release ] || install_packages clang-tidy clang-format cppcheck
  # The environment modules' test uses Lmod and Environment Modules, which conflict as packages:
  # Lmod is installed unless Environment Modules is, whose package is then downloaded here for
  # the test to unpack (so that a machine without network once set up runs every test).
  install_packages tcl
  if ! dpkg-query -W -f='${db:Status-Abbrev}' environment-modules 2>/dev/null | grep -q '^ii'; then
    install_packages lmod
    download_package environment-modules build/downloads
  fi
  if [ "$checks" = all ]; then
    # libFuzzer and the sanitizers' runtime of the clang that clang++ is, whatever the release.
    install_packages clang
    install_packages "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
  fi
  for mpi in $mpis; do select_mpi "$mpi"; done
}
# download_package NAME DIR: NAME's Debian package into DIR, unless one is there already. Where it
# cannot be had, the test that needs it reports itself skipped for want of it.
download_package() {
  local name=$1 dir=$2
  mkdir -p "$dir"
  ls "$dir/${name}"_*.deb >/dev/null 2>&1 && return 0
  (cd "$dir" && apt-get download -q "$name" >/dev/null 2>&1) && return 0
  if [ "$(id -u)" -eq 0 ] && apt-get update -q >/dev/null 2>&1 &&
    (cd "$dir" && apt-get download -q "$name" >/dev/null 2>&1); then
    return 0
  fi
  echo "$PROG: could not download $name (apt-get download) into $dir" >&2
}
step "installing what is missing" install_everything
mkdir -p build
export RANGE_SUM_DOWNLOADS=$PWD/build/downloads

# Runs the tests of one build tree (those whose names match the regular expression given second,
# if any, and not the third), failing on a failed test and, as root, on a skipped one. Most tests
# wait (for a launch, a deadline, a signal) far longer than they compute, so three run on each
# core, or as many on each core as the fourth says.
run_ctest() {
  local dir=$1 log=$1/ctest.log select=() jobs=$((${4:-3} * $(nproc)))
  [ -n "${2:-}" ] && select=(-R "$2")
  [ -n "${3:-}" ] && select+=(-E "$3")
  [ -n "${3:-}" ] || [ -z "${2:-}" ] || log=$dir/ctest-$(echo "$2" | tr -c 'a-z.\n' _).log
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 "${select[@]}") \
    2>&1 | tee "$log" | grep -v '^Node ' || true
  grep -q '^100% tests passed' "$log" || die "tests in $dir failed"
  not_run "$dir" "$log" | tee "${log%.log}.not-run"
}

# not_run DIR LOG: says which tests of the tree did not run, and why, and fails, as root, where
# one was skipped for want of a prerequisite (which test.sh installs). A row that the tree cannot
# run is disabled, its reason in tests/not_run.txt; a test that skips itself (CTest's 77) says
# why in its output, which CTest keeps: "skipped: " for a prerequisite missing, "skipped
# (platform): " for a fault of the platform that no install mends; one that says neither counts
# as the first.
not_run() {
  local dir=$1 log=$2 names reasons missing
  local platform="tests skipped for a fault of the platform that no install mends"
  names=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Disabled)$/\1/p' "$log")
  if [ -n "$names" ]; then
    { awk 'NR == FNR { want[$0] = 1; next } ($1 in want) { sub(/^[^:]*: /, ""); print }' \
      FS=': ' <(echo "$names") "$dir/tests/not_run.txt" 2>/dev/null || true; } | sort | uniq -c |
      sed "s|^ *\([0-9]*\) |$PROG: in $dir, \1 tests not run in this tree: |"
  fi
  names=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
  [ -n "$names" ] || return 0
  reasons=$(awk 'NR == FNR { want[$0] = 1; next }
    /^[0-9]+\/[0-9]+ Testing: / { name = $3; next }
    (name in want) && !(name in said) && /^skipped( \(platform\))?: / { said[name] = 1; print }
    END { for (name in want) if (!(name in said)) print "skipped: " name " said no reason" }' \
    <(echo "$names") "$dir/Testing/Temporary/LastTest.log")
  grep '^skipped (platform): ' <<<"$reasons" | sort | uniq -c |
    sed "s|^ *\([0-9]*\) [^:]*: |$PROG: in $dir, \1 $platform: |" || true
  missing=$(grep '^skipped: ' <<<"$reasons" | sort | uniq -c |
    sed "s|^ *\([0-9]*\) [^:]*: |$PROG: in $dir, \1 tests skipped for want of a prerequisite: |" ||
    true)
  [ -n "$missing" ] || return 0
  echo "$missing"
  [ "$(id -u)" -ne 0 ] ||
    die "tests in $dir were skipped for want of a prerequisite; as root test.sh installs every one"
}

# Every tree is built before the first is tested: with both MPIs at hand, each build also checks
# that the other's launcher, and the other's build on one launch line, are caught.
first=
for mpi in $mpis; do
  select_mpi "$mpi"
  foreign=
  case "$mpi" in
  openmpi) foreign=mpich ;;
  mpich) foreign=openmpi ;;
  esac
  foreign_args=()
  if [[ " $mpis " == *" $foreign "* ]]; then
    foreign_args=(-DRANGE_SUM_FOREIGN_MPIEXEC="$(command -v "mpiexec.$foreign")"
      -DRANGE_SUM_FOREIGN_PROGRAM="$PWD/build/$foreign/range_sum")
  fi
  # The static checks and the tests that no MPI changes are the first tree's alone.
  once=OFF lint=OFF
  [ -z "$first" ] && once=ON first=$mpi
  [ "$checks" = release ] || lint=$once
  echo "$PROG: building against $mpi"
  step "building against $mpi" build_tree "$mpi" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    "${foreign_args[@]}" -DRANGE_SUM_LINT="$lint" -DRANGE_SUM_SHARED_TESTS="$once"
done
# What each tree tests, as "TREE;REGEX;EXCLUDED;JOBS A CORE" for run_ctest: the MPI trees
# everything but the node health check's test, which runs alone at the end; the others, which
# run beside them, one test a core.
trees=()
for mpi in $mpis; do trees+=("$mpi;;^sites\.nhc\$;3"); done

if [ "$checks" = all ]; then
  select_mpi "$first"
  # The sanitizers watch the program's own code, which the unit and end-to-end tests run through
  # (every guard, every ending); the several-host, Slurm, site and packaging tests run that code
  # the same way and hold the launchers and packages, which the sanitizers do not see into.
  echo "$PROG: building with AddressSanitizer and UndefinedBehaviorSanitizer against $first"
  step "building with the sanitizers" build_tree "sanitize-$first" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DRANGE_SUM_SANITIZE=address,undefined \
    -DRANGE_SUM_BENCHMARKS=OFF -DRANGE_SUM_SHARED_TESTS=OFF
  trees+=("sanitize-$first;^(unit|e2e)\.;;1")

  # The argument parser under libFuzzer.
  MPI_CMAKE_ARGS=()
  SOURCE=tests/fuzz step "building the fuzzer" build_tree fuzz -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  trees+=("fuzz;;;1")

  # The second compiler need only build cleanly and pass what tests the program itself.
  if [[ " $mpis " == *" openmpi "* ]]; then
    select_mpi openmpi
    echo "$PROG: building with clang against openmpi"
    step "building with clang" build_tree clang-openmpi -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DRANGE_SUM_BENCHMARKS=OFF \
      -DRANGE_SUM_SHARED_TESTS=OFF
    trees+=("clang-openmpi;^(unit|e2e)\.;;1")
  fi

  # Emulated, so only the unit tests and a few runs: one node with and without a launcher, the
  # worked example, and four nodes started by this machine's own MPICH launcher.
  if [[ " $mpis " == *" mpich "* ]]; then
    echo "$PROG: cross-building for arm64 against mpich, tested under qemu"
    step "making the arm64 system root" scripts/arm64_sysroot.sh build/arm64-sysroot
    MPI_CMAKE_ARGS=()
    step "cross-building for arm64" build_tree arm64 --toolchain cmake/aarch64-linux-gnu.cmake \
      -DRANGE_SUM_SYSROOT="$PWD/build/arm64-sysroot" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
      -DRANGE_SUM_BENCHMARKS=OFF -DRANGE_SUM_SHARED_TESTS=OFF
    trees+=("arm64;^(unit\.|e2e\.direct\.|e2e\.np3\.N10\$|e2e\.np[14]\.N2147483647\$);;1")
  fi
fi

# Every tree's tests run at once: most of each waits (on launches, deadlines, signals, test
# hosts), and the waits of one fill the others' (measured on two cores, one tree after another
# left three quarters of the CPU time idle). Each tree's output is shown when all are done, with
# how long each took. The node health check's test, which holds a one-process run to NHC's 5 s,
# then runs alone, as on a node.
test_trees() {
  local entry tree select excluded jobs took pids=() failed=0
  for entry in "${trees[@]}"; do
    IFS=';' read -r tree select excluded jobs <<<"$entry"
    echo "$PROG: testing build/$tree"
    (
      started=$SECONDS
      run_ctest "build/$tree" "$select" "$excluded" "$jobs" && status=0 || status=$?
      echo "$PROG: build/$tree took $((SECONDS - started)) s"
      exit "$status"
    ) >"build/$tree.test.log" 2>&1 &
    pids+=($!)
  done
  for entry in "${trees[@]}"; do
    tree=${entry%%;*}
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
    grep -v '^ *Start \|^ *[0-9]*/[0-9]* Test *#.*Passed' "build/$tree.test.log" || true
    took=$(sed -n "s|^$PROG: build/$tree took \([0-9]*\) s$|\1|p" "build/$tree.test.log")
    [ -z "$took" ] || steps+=("testing build/$tree, beside the others $took")
  done
  [ "$failed" -eq 0 ] || die "tests failed"
  for mpi in $mpis; do
    run_ctest "build/$mpi" '^sites\.nhc$'
  done
  # What did not run, and why, once more together.
  for entry in "${trees[@]}"; do
    cat "build/${entry%%;*}/ctest.not-run" 2>/dev/null || true
  done
  for mpi in $mpis; do
    cat "build/$mpi/ctest-_sites_.nhc_.not-run" 2>/dev/null || true
  done
}
step "testing every tree" test_trees

echo "$PROG: all tests passed"
