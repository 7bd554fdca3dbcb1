#!/usr/bin/env python3
"""Checks that check_run.py's --glued-lines mends only what PMIx's forwarding fault makes.

Usage: test_glued_lines.py   (it imports check_run.py from beside it)

Each case is the output of a run of 10 on 3 nodes, written out by hand, as a launcher could
print it; the table says whether check_good() must mend it (and say so) and accept it with
--glued-lines, and whether it must accept it without; without, nothing is ever mended.
"""

import argparse
import contextlib
import io
import sys

import check_run

A0 = "Node 0: ChunkSize = 4, my_start = 1, my_stop = 4"
A1 = "Node 1: ChunkSize = 4, my_start = 5, my_stop = 8"
A2 = "Node 2: ChunkSize = 4, my_start = 9, my_stop = 12"
S0, S1, S2 = ("Node 0's numbers summed to 10 ", "Node 1's numbers summed to 26 ",
              "Node 2's numbers summed to 19 ")
TOTAL = "Node 0: The total sum is 55"
# --hosts's lines after the report, which the model knows by their form.
HOSTS = ["Host a: node 0 (CPUs 0-3, local rank 0), node 1 (CPUs 4-7, local rank 1)",
         "Host b: node 2 (CPUs 0-3, local rank 0)",
         "The slowest start-up: host b, node 2, 0.31 s (the fastest 0.20 s)"]

# name, lines as printed, mended and accepted with --glued-lines, accepted without it; the
# cases whose name starts with "--hosts" are runs with --hosts.
CASES = [
    ("as printed by a sound launcher", [A0, "", S0, A1, S1, A2, S2, TOTAL], (False, True),
     True),
    # What Open MPI 5 from Debian 13 printed on 64 hosts: a read of node 0's output ended
    # within its line, and that part went before node 2's late announcement.
    ("part of node 0's line before another node's line, the rest later",
     [A0, A1, "", S0, "Node 1's numbers" + A2, " summed to 26 ", S2, TOTAL], (True, True), False),
    ("two such lines", [A0, "", "Node 0" + A1, "'s numbers summed to 10 ", "Node 1's n" + A2,
                        "umbers summed to 26 ", S2, TOTAL], (True, True), False),
    ("the rest of the line never came",
     [A0, A1, "", S0, "Node 1's numbers" + A2, S2, TOTAL], (False, False), False),
    ("the rest came before its first part",
     [A0, A1, "", S0, " summed to 26 ", "Node 1's numbers" + A2, S2, TOTAL], (False, False), False),
    ("the halves make a wrong sum",
     [A0, A1, "", S0, "Node 1's numbers" + A2, " summed to 27 ", S2, TOTAL], (False, False), False),
    ("the line it was glued to is not one of the run's",
     [A0, A1, "", S0, "Node 1's numbers" + A2 + "!", " summed to 26 ", S2, TOTAL],
     (False, False), False),
    ("mended, node 0's lines are out of order",
     [A0, A1, "", S0, "Node 1's numbers" + A2, S2, TOTAL, " summed to 26 "], (True, False),
     False),
    ("a line cut in two with nothing glued",
     [A0, A1, A2, "", S0, "Node 1's numbers", " summed to 26 ", S2, TOTAL], (False, False), False),
    # What Open MPI 4 printed on 64 hosts with --hosts: part of a host line before a late
    # announcement.
    ("--hosts, part of a host line before another node's line, the rest later",
     [A0, A1, "", S0, S1, S2, TOTAL, HOSTS[0][:30] + A2, HOSTS[0][30:]] + HOSTS[1:],
     (True, True), False),
    ("--hosts, the halves make no host line",
     [A0, A1, "", S0, S1, S2, TOTAL, HOSTS[0][:30] + A2, HOSTS[0][31:]] + HOSTS[1:],
     (False, False), False),
]


def main():
    failed = 0
    for name, lines, (mended, with_option), without in CASES:
        out = "".join(line + "\n" for line in lines)
        for glued, expected in ((True, with_option), (False, without)):
            notes = io.StringIO()
            options = argparse.Namespace(glued_lines=glued, or_stopped=False,
                                         remote_hosts=name.startswith("--hosts"))
            words = ["--hosts", "10"] if name.startswith("--hosts") else ["10"]
            case = check_run.Case(3, [check_run.model_command_line(words)] * 3, "good", "",
                                  options, [])
            with contextlib.redirect_stdout(notes):
                problems = check_run.check_good(case, check_run.Result(0, out, ""))
            noted = "note: the launcher glued" in notes.getvalue()
            if (not problems) != expected or noted != (glued and mended):
                failed = 1
                print(f"FAILED: {name}, --glued-lines {'on' if glued else 'off'}: "
                      f"{'accepted' if not problems else 'refused'}, "
                      f"{'noted' if noted else 'no note'}; problems: {problems}")
    if not failed:
        print(f"ok: {len(CASES)} outputs, with and without --glued-lines")
    return failed


if __name__ == "__main__":
    sys.exit(main())
