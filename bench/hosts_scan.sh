#!/usr/bin/env bash
# Times range_sum 100 and the launch floor on 1, 4, 16 and 64 test hosts (network namespaces on
# one bridge, as the several-host tests make them), one and four slots each, under the launcher of
# each build given, started from the first host; prints the table and plots it, keeping the
# measured rows beside the plot (FILE.dat, which `bench/scaling.py --plot-table` plots again).
# Needs root.
# Usage: bench/hosts_scan.sh [--repeats K] [--plot FILE] [--floor-collectives]
#          [--only HOSTSxSLOTS] [--options OPTS]... BUILD...
#   e.g. bench/hosts_scan.sh --repeats 9 build/openmpi build/mpich
# --floor-collectives has the floor program also join in range_sum's collectives. --only scans
# one size (64x4: 256 nodes on 64 hosts); --options times range_sum with those options too, side
# by side with the plain run (bench/scaling.py --options), and prints those tables instead.
set -euo pipefail
cd "$(dirname "$0")/.."
# Into the build tree by default: the plot and data in bench/ are the docs' own, redrawn on purpose.
repeats=9 plot=build/hosts_scan.png floor=() only= options=()
while [ $# -gt 0 ]; do
  case "$1" in
  --repeats) repeats=$2 && shift 2 ;;
  --plot) plot=$2 && shift 2 ;;
  --floor-collectives) floor=(--floor-arg collectives) && shift ;;
  --only) only=$2 && shift 2 ;;
  --options) options+=("--options=$2") && shift 2 ;;
  *) break ;;
  esac
done
usage="usage: $0 [--repeats K] [--plot FILE] [--floor-collectives] [--only HOSTSxSLOTS] \
[--options OPTS]... BUILD..."
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "$0: making network namespaces needs root" >&2; exit 1; }

. tests/hosts/netns.sh
rows=${plot%.png}.dat
: >"$rows"
trap remove_hosts EXIT
trap 'exit 130' INT TERM
remove_stale_hosts rb
export NETNS_ISOLATE=1
make_hosts 64 rb "10.254.$(($$ % 250)).0/24"
# The launcher starts on the first host with this shell's settings; it reaches the others itself.
on_host=$PWD/tests/hosts/on_host
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg), on $(nproc) cores"
for build in "$@"; do
  mpiexec=$(sed -n 's/^MPIEXEC_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")
  mpi=$(basename "$mpiexec")
  mpi=${mpi#mpiexec.}
  for slots in 1 4; do
    for hosts in 1 4 16 64; do
      [ -z "$only" ] || [ "$only" = "${hosts}x$slots" ] || continue
      # Each launcher's settings stay in its own shell.
      (
        host_launcher "$mpiexec" "$slots" "$hosts"
        echo "$mpi: $hosts hosts x $slots slots"
        table=(--label "$mpi $hosts $slots" --table "$rows")
        [ ${#options[@]} -eq 0 ] || table=("${options[@]}")
        python3 bench/scaling.py --build "$build" --repeats "$repeats" --arg 100 \
          --nodes $((hosts * slots)) --launch "$on_host ${NETNS_HOSTS[0]} ${NETNS_LAUNCH[*]} -n" \
          "${table[@]}" "${floor[@]}"
      )
    done
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
[ ${#options[@]} -gt 0 ] || python3 bench/scaling.py --plot-table "$rows" --plot "$plot"
