#!/usr/bin/env python3
"""Runs the plain example and range_sum by the same launch line, and holds both to the model.

Usage: compare_plain.py --nodes P --arg TEXT [--timeout S] --plain PLAIN --checked RANGE_SUM
                        -- COMMAND...

COMMAND is the launch line with the word PROGRAM where the binary goes (mpiexec -n P PROGRAM
TEXT). The plain program's run is checked against check_run.py's model as a good run of
range_sum is: the lines as a multiset, node 0's in order, nothing on standard error, status 0,
nothing left running. Then range_sum, started by the same line, must print the same lines as a
multiset and node 0's in the same order, with nothing on standard error and status 0. Only good
runs belong here: where range_sum refuses an argument (none, or a number outside the 32-bit
range) the plain program goes on with what atoi made of it.
"""

import argparse
import collections
import re
import sys

sys.dont_write_bytecode = True  # nothing into the source tree
import check_run  # noqa: E402  (beside this file)

OTHER_ANNOUNCEMENT = re.compile(r"Node [1-9][0-9]*: ChunkSize = .*")


def node0_lines(lines):
    """Node 0's lines in their order: all but the other nodes' announcements."""
    return [line for line in lines if not OTHER_ANNOUNCEMENT.fullmatch(line)]


def launch(command, program, timeout):
    """Runs the launch line with `program` in place of PROGRAM; returns (the line, status, out,
    err, problems), where problems says if the run did not end or left processes behind."""
    line = [program if word == "PROGRAM" else word for word in command]
    status, out, err, at_timeout, left = check_run.run(line, timeout)
    problems = []
    if status is None:
        problems.append(f"no end within {timeout} s; killed " + check_run.named(at_timeout))
    if left:
        problems.append("processes still running after the command ended: "
                        + check_run.named(left))
    return line, status, out, err, problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nodes", type=int, required=True)
    parser.add_argument("--arg", required=True)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--plain", required=True)
    parser.add_argument("--checked", required=True)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    if "PROGRAM" not in args.command:
        parser.error("the launch line has no PROGRAM")
    if check_run.model_bound(args.arg) is None:
        parser.error(f"range_sum refuses {args.arg!r}: not a good run")

    line, status, out, err, problems = launch(args.command, args.plain, args.timeout)
    problems += check_run.check([args.arg] * args.nodes, args.nodes, status, out, err)
    failed = check_run.report(line, status, out, err, problems)

    line, status, checked_out, err, problems = launch(args.command, args.checked, args.timeout)
    plain_lines, checked_lines = out.splitlines(), checked_out.splitlines()
    if collections.Counter(checked_lines) != collections.Counter(plain_lines):
        problems.append("its lines are not the plain program's, as a multiset")
    if node0_lines(checked_lines) != node0_lines(plain_lines):
        problems.append("node 0's lines are not the plain program's, in the same order")
    if err:
        problems.append("it wrote to standard error")
    if status != 0:
        problems.append(f"exit status {status}, expected 0")
    if problems:
        problems.append("the plain program's lines:\n" + out)
    failed |= check_run.report(line, status, checked_out, err, problems)
    return failed


if __name__ == "__main__":
    sys.exit(main())
