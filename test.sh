#!/usr/bin/env bash
# Installs what is missing, builds range_sum and runs its whole test suite; exits non-zero on any
# failure. MPI=openmpi, MPI=mpich or MPI=auto (the MPI on PATH) tests one MPI; by default both
# Open MPI and MPICH are tested, one build each.
set -euo pipefail
cd "$(dirname "$0")"
PROG=test.sh
. scripts/setup.sh

install_build_tools
install_packages libbenchmark-dev
mkdir -p build
mpis=${MPI:-openmpi mpich}
for mpi in $mpis; do
  select_mpi "$mpi"
  # With both MPIs at hand, each build also checks that the other's launcher is caught.
  foreign=
  case "$mpi" in
  openmpi) foreign=mpich ;;
  mpich) foreign=openmpi ;;
  esac
  [[ " $mpis " == *" $foreign "* ]] && foreign=$(command -v "mpiexec.$foreign") || foreign=
  echo "$PROG: building and testing against $mpi"
  build_tree "$mpi" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DRANGE_SUM_FOREIGN_MPIEXEC="$foreign"
  (cd "build/$mpi" && ctest --output-on-failure -j "$(nproc)" --timeout 600) ||
    die "tests against $mpi failed"
done
echo "$PROG: all tests passed"
