#!/usr/bin/env bash
# Usage: ./run.sh [NODES [N]]   (defaults: 4 nodes, N = 1000000)
# Installs what is missing, builds range_sum and runs it under mpiexec on NODES processes; leaves
# build/range_sum pointing at the binary it built.
# MPI=openmpi or MPI=mpich picks Debian's build of that MPI; by default the MPI on PATH is used,
# or Open MPI is installed when there is none. Standard output carries the program's output
# alone; this script's own messages go to standard error. A run that hangs gives up after
# RANGE_SUM_TIMEOUT seconds (60 unless set; 0 for no deadline).
set -euo pipefail
cd "$(dirname "$0")"
PROG=run.sh
. scripts/setup.sh

nodes=${1:-4}
bound=${2:-1000000}
[[ "$nodes" =~ ^[1-9][0-9]*$ ]] || die "NODES must be a positive whole number, not '$nodes'"

mpi=${MPI:-auto}
install_build_tools
select_mpi "$mpi"
mkdir -p build
build_tree "run-$mpi" -DBUILD_TESTING=OFF -DRANGE_SUM_BENCHMARKS=OFF >/dev/null
# build/range_sum, where the README and doc/ start it by hand, is the binary this script built
# last, unless a tree configured in build/ itself has put its own there.
if [ -L build/range_sum ] || [ ! -e build/range_sum ]; then
  ln -sfn "run-$mpi/range_sum" build/range_sum
fi

mpiexec=$(sed -n 's/^MPIEXEC_EXECUTABLE:[A-Z]*=//p' "build/run-$mpi/CMakeCache.txt")
export_launch_settings
# The nodes stay on the CPUs this script was given (taskset, a job's mask): Open MPI binds them to
# the first cores whatever the mask unless told not to, Open MPI 4 by the first variable, Open
# MPI 5 by the second; MPICH binds none by default and ignores both.
export OMPI_MCA_hwloc_base_binding_policy=${OMPI_MCA_hwloc_base_binding_policy-none}
export PRTE_MCA_hwloc_default_binding_policy=${PRTE_MCA_hwloc_default_binding_policy-none}
export RANGE_SUM_TIMEOUT=${RANGE_SUM_TIMEOUT-60}
echo "$PROG: $mpiexec -n $nodes build/run-$mpi/range_sum $bound" >&2
exec "$mpiexec" -n "$nodes" "build/run-$mpi/range_sum" "$bound"
