#!/usr/bin/env python3
"""Runs range_sum once and compares what it printed with an independent model of the run.

Usage: check_run.py --nodes P (--arg TEXT | --no-arg) [--timeout S] -- COMMAND...

COMMAND is the whole launch line (mpiexec ... range_sum [TEXT]); the model is told the node
count and the argument separately, so that a launcher that starts the wrong number of processes,
or a binary that does not see its world, shows up as a mismatch.
"""

import argparse
import collections
import os
import re
import signal
import subprocess
import sys

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1

# atoi's rules, written from the C standard's description rather than from our parser.
ATOI = re.compile(r"[ \t\n\v\f\r]*([+-]?[0-9]+)?")


def model_bound(text):
    """Returns N for the argument text, or None when the run must be refused."""
    if text is None:
        return None
    digits = ATOI.match(text).group(1)
    value = int(digits) if digits else 0
    return value if INT32_MIN <= value <= INT32_MAX else None


def model_lines(n, nodes):
    """Returns (announcements by rank, node 0's report lines) for bound n on `nodes` nodes."""
    quotient = abs(n) // nodes * (1 if n >= 0 else -1)  # truncated toward zero
    chunk = quotient + 1
    announcements, sums = [], []
    for rank in range(nodes):
        start, stop = rank * chunk + 1, (rank + 1) * chunk
        last = min(stop, n)
        announcements.append(
            f"Node {rank}: ChunkSize = {chunk}, my_start = {start}, my_stop = {stop}")
        sums.append((start + last) * (last - start + 1) // 2 if last >= start else 0)
    report = [""] + [f"Node {rank}'s numbers summed to {s} " for rank, s in enumerate(sums)]
    report.append(f"Node 0: The total sum is {sum(sums)}")
    assert sum(sums) == (n * (n + 1) // 2 if n > 0 else 0)
    return announcements, report


def session_processes(session):
    """Returns {pid: state letter} of the processes in the given session."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == session:  # fields: state, ppid, pgrp, session, ...
            found[int(entry)] = fields[0]
    return found


def run(command, timeout):
    """Runs command in a session of its own, so that a hung launcher and its children all die.

    Returns (status, stdout, stderr, only_launcher_left): status is None when the run was killed
    at the timeout, and only_launcher_left tells whether by then every process but the launcher
    itself had ended."""
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        alive = [pid for pid, state in session_processes(proc.pid).items()
                 if pid != proc.pid and state not in "ZX"]
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        return None, out.decode(errors="replace"), err.decode(errors="replace"), not alive
    return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace"), False


def check(text, nodes, status, out, err):
    """Returns a list of the ways the run differs from the model."""
    problems = []
    out_lines = out.split("\n")
    if out_lines[-1] != "":
        problems.append("standard output does not end with a newline")
    out_lines = out_lines[:-1]
    n = model_bound(text)
    if n is None:
        ours = [line for line in err.splitlines() if line.startswith("range_sum: ")]
        if out:
            problems.append("a refused run printed on standard output")
        if len(ours) != 1:
            problems.append(f"expected one 'range_sum: ' line on standard error, got {len(ours)}")
        elif "-2147483648" not in ours[0] or "2147483647" not in ours[0]:
            problems.append("the error line does not say which values are accepted")
        if status != 2:
            problems.append(f"exit status {status}, expected 2")
        return problems

    announcements, report = model_lines(n, nodes)
    totals = [line for line in out_lines if line.startswith("Node 0: The total sum is ")]
    if nodes > 1 and len(totals) == nodes:
        problems.append(f"{nodes} processes each ran as node 0 of a world of one: the launcher "
                        "does not belong to the MPI that the program was built with")
    if collections.Counter(out_lines) != collections.Counter(announcements + report):
        problems.append("the lines printed are not the expected multiset")
    others = set(announcements[1:])
    node0 = [line for line in out_lines if line not in others]
    if node0 != [announcements[0]] + report:
        problems.append("node 0's lines are not in the expected order")
    if err:
        problems.append("a good run wrote to standard error")
    if status != 0:
        problems.append(f"exit status {status}, expected 0")
    if problems:
        problems.append("expected lines:\n" + "\n".join(announcements + report))
    return problems


def check_death(text, nodes, status, out):
    """Returns the ways a run in which one node was killed differs from what it must do."""
    problems = []
    if status == 0:  # None: the launcher had to be killed, so it reported nothing
        problems.append("a run that lost a node exited with status 0")
    announcements, report = model_lines(model_bound(text), nodes)
    if report[-1] in out.splitlines():
        problems.append("a run that lost a node printed a total")
    # The launcher may report the death on standard output (MPICH's hydra does); only lines in
    # our own form must match the model.
    stray = [line for line in out.splitlines()
             if line.startswith("Node ") and line not in announcements + report]
    if stray:
        problems.append(f"node lines the model does not know: {stray}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nodes", type=int, required=True)
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--arg")
    group.add_argument("--no-arg", action="store_true")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--expect-foreign-launcher", action="store_true",
                        help="pass only when the run shows separate one-process worlds")
    parser.add_argument("--expect-death", action="store_true",
                        help="a node is killed: the run must end by itself, fail, and print no total")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    status, out, err, only_launcher_left = run(args.command, args.timeout)
    if status is None and args.expect_death and only_launcher_left:
        # Open MPI 4.1.4's mpiexec can deadlock in its own PMIx teardown after a process was
        # killed, with every node already gone. The nodes did end; the launcher is not ours.
        print("note: every node had ended but the launcher hung in its own teardown; killed it")
        problems = check_death(args.arg, args.nodes, None, out)
    elif status is None:
        problems = [f"no end within {args.timeout} s; killed"]
    elif args.expect_death:
        problems = check_death(args.arg, args.nodes, status, out)
    else:
        problems = check(None if args.no_arg else args.arg, args.nodes, status, out, err)
    if args.expect_foreign_launcher:
        if status is not None and any("world of one" in p for p in problems):
            print("ok: the foreign launcher was caught")
            return 0
        problems.append("expected separate one-process worlds")
    if problems:
        print("command:", " ".join(repr(c) for c in args.command))
        print(f"exit status: {status}\n--- stdout ---\n{out}--- stderr ---\n{err}---")
        print("\n".join(problems))
        return 1
    print(f"ok: {len(out.splitlines())} lines, exit status {status}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
