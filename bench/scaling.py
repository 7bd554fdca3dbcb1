#!/usr/bin/env python3
"""Times whole runs of range_sum against the launch floor and plots the scaling of the work.

For N = 2147483647 and node counts 1, 2, 4, ... up to the cores, each repeat runs the floor (an
MPI program that only starts and ends) and range_sum back to back under the same launcher, so
that drifts in machine load hit both alike; the table shows medians.

Usage: bench/scaling.py [--build DIR] [--repeats K] [--max-nodes P] [--plot FILE]

The scan over hosts (bench/hosts_scan.sh) uses the same timing with its own launch line, node
count and N, appending one row per launch to a table (--launch, --nodes, --arg, --label,
--table), and then plots that table and prints it as Markdown (--plot-table).

--options=OPTS (given once or more) times range_sum with those options too, in the same repeats,
side by side with the run without options and the floor, and prints each one's median against
the floor: what an option such as --pairs costs beside the run it is added to.
"""

import argparse
import os
import re
import shlex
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


# An announcement, whole. On many hosts Open MPI's output forwarding can put a node's whole
# announcement inside another line (doc/guide.md's symptoms); taken out, that line is whole again.
ANNOUNCEMENT = re.compile(r"Node \d+: ChunkSize = \d+, my_start = -?\d+, my_stop = -?\d+\n")


def timed(command):
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=300)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({done.returncode}):\n{done.stderr}")
    return wall, done.stdout


def measure(launch, counts, n, program, floor, repeats, variants=((),)):
    """Returns [(nodes, median floor, [median wall of each variant])] for each node count,
    launched by the words of `launch` followed by the count; each repeat times the floor and the
    run with each variant's options back to back."""
    walls = {(p, v): [] for p in counts for v in range(len(variants))}
    floors = {p: [] for p in counts}
    expected_total = f"Node 0: The total sum is {n * (n + 1) // 2 if n > 0 else 0}"
    for _ in range(repeats):
        for p in counts:
            floors[p].append(timed([*launch, str(p), *floor])[0])
            for v, options in enumerate(variants):
                wall, out = timed([*launch, str(p), program, *options, str(n)])
                if expected_total not in ANNOUNCEMENT.sub("", out).splitlines():
                    sys.exit(f"wrong total on {p} nodes with {options}:\n{out}")
                walls[(p, v)].append(wall)
    return [(p, statistics.median(floors[p]),
             [statistics.median(walls[(p, v)]) for v in range(len(variants))]) for p in counts]


def plot_table(table, plot):
    """Prints the hosts scan's table (rows "MPI HOSTS SLOTS NODES WALL FLOOR REPEATS") as Markdown
    and plots the run and the floor against the node count, one panel per MPI."""
    rows = []
    with open(table) as lines:
        for line in lines:
            mpi, hosts, slots, nodes, wall, base, repeats = line.split()
            rows.append((mpi, int(hosts), int(slots), int(nodes), float(wall), float(base),
                         int(repeats)))
    print("| MPI | hosts | slots | nodes | run s | floor s | run − floor s | (run − floor) / floor |")
    print("|---|---|---|---|---|---|---|---|")
    for mpi, hosts, slots, nodes, wall, base, _ in rows:
        print(f"| {mpi} | {hosts} | {slots} | {nodes} | {wall:.3f} | {base:.3f} | "
              f"{wall - base:+.3f} | {100 * (wall - base) / base:+.1f}% |")
    if not plot:
        return
    if not shutil.which("gnuplot"):
        print("gnuplot not found: no plot written (apt-get install gnuplot-nox)")
        return
    mpis = list(dict.fromkeys(r[0] for r in rows))

    def series(mpi, slots, column):
        picked = [r for r in rows if r[0] == mpi and r[2] == slots]
        values = {"run": lambda r: r[4], "floor": lambda r: r[5],
                  "above": lambda r: 100 * (r[4] - r[5]) / r[5]}[column]
        return "\n".join(f"{r[3]} {values(r)}" for r in picked) + "\ne"

    panels = []
    for mpi in mpis:
        curves, data = [], []
        for slots in (1, 4):
            for column, style in (("run", "linespoints"), ("floor", "linespoints dashtype 2")):
                curves.append(f'"-" using 1:2 with {style} title "{column}, {slots} slot'
                              f'{"s" if slots > 1 else ""} per host"')
                data.append(series(mpi, slots, column))
        panels.append(f'set title "{mpi}"\nset ylabel "seconds"; set yrange [0:*]\n'
                      f'plot {", ".join(curves)}\n' + "\n".join(data))
    curves, data = [], []
    for mpi in mpis:
        for slots in (1, 4):
            curves.append(f'"-" using 1:2 with linespoints title "{mpi}, {slots} per host"')
            data.append(series(mpi, slots, "above"))
    curves.append('5 with lines lc "black" dashtype 3 title "goal: within 5%"')
    curves.append('-5 with lines lc "black" dashtype 3 notitle')
    panels.append('set title "(run - floor) / floor"\nset ylabel "percent"; set yrange [*:*]\n'
                  f'plot {", ".join(curves)}\n' + "\n".join(data))
    repeats = min(r[6] for r in rows)
    script = f"""
set terminal pngcairo noenhanced size 1350,420 font ",10"
set output "{plot}"
set multiplot layout 1,{len(panels)} title "range_sum 100 on network-namespace hosts: whole run and launch floor, median of {repeats}"
set xlabel "nodes (hosts x slots)"; set logscale x 2; set key top left; set grid
{chr(10).join(panels)}
unset multiplot
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    print(f"plot: {plot}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/openmpi")
    parser.add_argument("--repeats", type=int, default=7)
    parser.add_argument("--max-nodes", type=int, default=CORES)
    # Into the build tree by default: the plots in bench/ are the docs' own, redrawn on purpose.
    parser.add_argument("--plot", default="build/scaling.png")
    parser.add_argument("--launch", help="the launch line up to its process-count flag "
                        "(default: the build's mpiexec -n)")
    parser.add_argument("--nodes", help="node counts, comma-separated (default: 1, 2, 4, ... "
                        "up to --max-nodes)")
    parser.add_argument("--arg", type=int, default=N, help="N")
    parser.add_argument("--floor-arg", action="append", default=[],
                        help="an argument for the floor program (collectives: with range_sum's "
                        "allreduce and gather)")
    parser.add_argument("--options", action="append", default=[],
                        help="range_sum's options for a run timed beside the plain one "
                        "(once or more)")
    parser.add_argument("--label", default="", help="the row's first words in --table")
    parser.add_argument("--table", help="append the rows to this file instead of printing")
    parser.add_argument("--plot-table", metavar="TABLE", help="only print and plot a table")
    args = parser.parse_args()
    if args.plot_table:
        plot_table(args.plot_table, args.plot)
        return

    if os.geteuid() == 0:
        os.environ.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    mpiexec = mpiexec_of(args.build)
    program = os.path.join(args.build, "range_sum")
    floor = [os.path.join(args.build, "bench", "launch_floor"), *args.floor_arg]
    launch = shlex.split(args.launch) if args.launch else [mpiexec, "-n"]
    if args.nodes:
        counts = [int(p) for p in args.nodes.split(",")]
    else:
        counts = [1]
        while counts[-1] * 2 <= args.max_nodes:
            counts.append(counts[-1] * 2)

    if args.options:
        variants = [(), *(tuple(shlex.split(o)) for o in args.options)]
        measured = measure(launch, counts, args.arg, program, floor, args.repeats, variants)
        print(f"range_sum {args.arg} under {' '.join(launch)}, median of {args.repeats}, "
              f"{CORES} cores; each run / the floor, and / the run without options")
        print("| nodes | floor s | " + " | ".join(
            f"{' '.join(v) or 'no options'} s" for v in variants) + " |")
        print("|---|---|" + "---|" * len(variants))
        for p, base, walls in measured:
            cells = [f"{walls[0]:.3f} ({walls[0] / base:.2f})"]
            cells += [f"{w:.3f} ({w / base:.2f}; {w / walls[0]:.2f})" for w in walls[1:]]
            print(f"| {p} | {base:.3f} | " + " | ".join(cells) + " |")
        return
    measured = [(p, walls[0], base)
                for p, base, walls in measure(launch, counts, args.arg, program, floor,
                                              args.repeats)]
    if args.table:
        with open(args.table, "a") as table:
            for p, wall, base in measured:
                table.write(f"{args.label} {p} {wall} {base} {args.repeats}\n")
        return
    rows = [(p, wall, base, wall - base) for p, wall, base in measured]
    work1 = rows[0][3]
    print(f"range_sum {args.arg} under {mpiexec}, median of {args.repeats}, {CORES} cores")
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
set multiplot layout 1,2 title "range_sum {args.arg}: {os.path.basename(mpiexec)}, median of {args.repeats}"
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
