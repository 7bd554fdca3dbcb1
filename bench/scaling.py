#!/usr/bin/env python3
"""Times whole runs of range_sum against the launch floor and plots the scaling of the work.

For N = 2147483647 and node counts 1, 2, 4, ... up to the cores, each repeat runs the floor (an
MPI program that only starts and ends) and range_sum back to back under the same launcher, so
that drifts in machine load hit both alike; the table shows medians.

Usage: bench/scaling.py [--build DIR] [--repeats K] [--max-nodes P] [--plot FILE]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

N = 2147483647
# The cores this process may run on (taskset and cgroups narrow them), not the machine's.
CORES = len(os.sched_getaffinity(0))


def mpiexec_of(build):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("MPIEXEC_EXECUTABLE:"):
                return line.split("=", 1)[1].strip()
    sys.exit(f"no MPIEXEC_EXECUTABLE in {build}/CMakeCache.txt")


def timed(command):
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=300)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({done.returncode}):\n{done.stderr}")
    return wall, done.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/openmpi")
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--max-nodes", type=int, default=CORES)
    parser.add_argument("--plot", default="bench/scaling.png")
    args = parser.parse_args()

    if os.geteuid() == 0:
        os.environ.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    mpiexec = mpiexec_of(args.build)
    program = os.path.join(args.build, "range_sum")
    floor = os.path.join(args.build, "bench", "launch_floor")
    counts = [1]
    while counts[-1] * 2 <= args.max_nodes:
        counts.append(counts[-1] * 2)

    walls = {p: [] for p in counts}
    floors = {p: [] for p in counts}
    expected_total = f"Node 0: The total sum is {N * (N + 1) // 2}"
    for _ in range(args.repeats):
        for p in counts:
            floors[p].append(timed([mpiexec, "-n", str(p), floor])[0])
            wall, out = timed([mpiexec, "-n", str(p), program, str(N)])
            if expected_total not in out.splitlines():
                sys.exit(f"wrong total on {p} nodes:\n{out}")
            walls[p].append(wall)

    rows = []
    for p in counts:
        wall, base = statistics.median(walls[p]), statistics.median(floors[p])
        rows.append((p, wall, base, wall - base))
    work1 = rows[0][3]
    print(f"range_sum {N} under {mpiexec}, median of {args.repeats}, {CORES} cores")
    print(f"{'nodes':>5} {'wall s':>8} {'floor s':>8} {'work s':>8} {'wall/floor':>10} "
          f"{'speed-up':>8} {'efficiency':>10}")
    data = []
    for p, wall, base, work in rows:
        speedup = work1 / work if work > 0 else float("inf")
        print(f"{p:>5} {wall:8.3f} {base:8.3f} {work:8.3f} {wall / base:10.2f} {speedup:8.2f} "
              f"{speedup / p:10.2f}")
        data.append(f"{p} {wall} {base} {work} {speedup}")

    if not args.plot:
        return
    if not shutil.which("gnuplot"):
        print("gnuplot not found: no plot written (apt-get install gnuplot-nox)")
        return
    script = f"""
set terminal pngcairo noenhanced size 900,420 font ",10"
set output "{args.plot}"
set multiplot layout 1,2 title "range_sum {N}: {os.path.basename(mpiexec)}, median of {args.repeats}"
set xlabel "nodes"; set logscale x 2; set key top left; set grid
set ylabel "seconds"; set yrange [0:*]
plot "-" using 1:2 with linespoints title "whole run", "-" using 1:3 with linespoints title "launch floor", "-" using 1:4 with linespoints title "work = run - floor"
{chr(10).join(data)}
e
{chr(10).join(data)}
e
{chr(10).join(data)}
e
set ylabel "speed-up of the work"; set yrange [0:*]
plot "-" using 1:5 with linespoints title "measured", "-" using 1:1 with lines dashtype 2 title "ideal"
{chr(10).join(data)}
e
{chr(10).join(data)}
e
unset multiplot
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    print(f"plot: {args.plot}")


if __name__ == "__main__":
    main()
