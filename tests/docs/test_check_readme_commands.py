#!/usr/bin/env python3
"""Checks which text of a README check_readme_commands.py takes for commands, and which it runs.

Usage: test_check_readme_commands.py CHECK_README_COMMANDS_PY

Each case is a piece of Markdown and what the rule at the top of the checker makes of it, written
out by hand: every command found, in order, with the output its block shows, and whether it is
run. The checker's --list prints that for a file made of the piece.
"""

import os
import subprocess
import sys
import tempfile

RUN, NOT = "run", "not run"
# name, Markdown, [(command, lines of output shown or None, run or not)]
CASES = [
    ("a block of commands, a comment, a blank line",
     "```\ncmake -S . -B build   # configure\n\ncmake --build build\n```",
     [("cmake -S . -B build", None, RUN), ("cmake --build build", None, RUN)]),
    ("a prompt and its output, an empty line within, trailing blanks kept",
     "```\n$ ./run.sh 3 10\nNode 0: a\n\nNode 0's b \n$ ./run.sh\nNode 0: c\n\n```",
     [("./run.sh 3 10", ["Node 0: a", "", "Node 0's b "], RUN), ("./run.sh", ["Node 0: c"], RUN)]),
    ("a tilde fence, and a longer one holding a shorter",
     "~~~\nscripts/picture.py --text < out\n~~~\n````\n```\nbuild/range_sum 5\n````",
     [("scripts/picture.py --text < out", None, RUN), ("```", None, RUN),
      ("build/range_sum 5", None, RUN)]),
    ("command lines in prose, names not",
     "Run `./run.sh 3 10 | scripts/picture.py --text`, or `MPI=auto ./run.sh`;\n"
     "`scripts/picture.py` and `build/range_sum` are files, `-n 2 a : -n 2 b` a piece of one,\n"
     "`RANGE_SUM_TIMEOUT` a variable; `mpiexec -n 2 build/range_sum\n10` goes over a line.",
     [("./run.sh 3 10 | scripts/picture.py --text", None, RUN), ("MPI=auto ./run.sh", None, RUN),
      ("mpiexec -n 2 build/range_sum 10", None, RUN)]),
    ("the suite, installing, synopses",
     "```\n./test.sh\nCHECKS=basic ./test.sh\nscripts/debian_root.sh --fresh trixie ./test.sh\n"
     "sudo apt-get install cmake\napt-get install -y g++\n./run.sh [NODES [N]]\n```\n"
     "`./test.sh` and `scripts/debian_root.sh trixie` in prose",
     [("./test.sh", None, NOT), ("CHECKS=basic ./test.sh", None, NOT),
      ("scripts/debian_root.sh --fresh trixie ./test.sh", None, NOT),
      ("sudo apt-get install cmake", None, NOT), ("apt-get install -y g++", None, NOT),
      ("./run.sh [NODES [N]]", None, NOT), ("./test.sh", None, NOT),
      ("scripts/debian_root.sh trixie", None, NOT)]),
    ("an MPI that is not installed would be installed",
     "`MPI=no-such-mpi ./run.sh 3 10`", [("MPI=no-such-mpi ./run.sh 3 10", None, NOT)]),
    ("brackets that are no synopsis", "```\nbuild/range_sum 10 | grep '[0-9]'\n```",
     [("build/range_sum 10 | grep '[0-9]'", None, RUN)]),
    ("code in a table row", "| a | `./run.sh 2 5` |", [("./run.sh 2 5", None, RUN)]),
]


def listed(checker, text):
    """Returns [(command, output lines or None, run or not)] from the checker's --list, and its
    stderr."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "README.md")
        with open(path, "w", encoding="utf-8") as f:
            f.write("# Fixture\n\n" + text + "\n")
        result = subprocess.run([sys.executable, checker, "--list", path], capture_output=True,
                                text=True)
    found = []
    for line in result.stdout.split("\n")[:-1]:
        if line.startswith("    > "):
            found[-1] = (found[-1][0], (found[-1][1] or []) + [line[6:]], found[-1][2])
            continue
        _number, verdict, command = line.split(": ", 2)
        found.append((command, None, RUN if verdict == RUN else NOT))
    return found, result.stderr


def main(argv):
    checker, = argv
    failed = 0
    for name, text, expected in CASES:
        got, err = listed(checker, text)
        if got != expected or err:
            failed += 1
            print(f"FAIL {name}:\n  found    {got}\n  expected {expected}\n  {err}")
        else:
            print(f"ok   {name}")
    print(f"{failed} failed" if failed else "all passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
