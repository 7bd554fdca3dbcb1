#!/usr/bin/env python3
"""Runs the recipe of doc/guide.md ("See each failure yourself") as it stands there.

Usage: check_failure_recipe.py GUIDE_MD PROGRAM MPIEXEC

The recipe is the first fenced block after that heading. A line that is not a comment and is
followed by no comment of its own before the next command is set-up (it runs before every
command); each command follows the comments that describe it: "Status N" there is the status
it must end with, and a text in double quotes a line that it must write on standard error (up
to a "..." at its end, which stands for the rest of the line; "(host H)" stands for any host). Every command runs with bash in
a folder of its own where build/range_sum is PROGRAM and mpiexec is MPIEXEC, as after ./run.sh
with that MPI (`mpiexec` being a script that starts MPIEXEC).
"""

import os
import re
import subprocess
import sys
import tempfile


def recipe(text):
    """Returns (set-up lines, [(command, status, [(expected line, whether only its start)])])."""
    block = text.split("## See each failure yourself", 1)[1].split("```", 2)[1]
    setup, cases, comments = [], [], []
    for line in block.splitlines()[1:]:
        if line.startswith("#"):
            comments.append(line[1:].strip())
        elif line.strip():
            if not comments:
                setup.append(line)
                continue
            said = " ".join(comments)
            status = re.search(r"\b[Ss]tatus ([0-9]+)", said)
            lines = [(t.removesuffix("...").rstrip(), t.endswith("..."))
                     for t in re.findall(r'"(range_sum: [^"]*)"', said)]
            cases.append((line, int(status.group(1)) if status else None, lines))
            comments = []
    return setup, cases


def main():
    guide, program, mpiexec = sys.argv[1:4]
    with open(guide, encoding="utf-8") as f:
        setup, cases = recipe(f.read())
    if not cases:
        print("no command found in the recipe")
        return 1
    failed = False
    with tempfile.TemporaryDirectory() as folder:
        os.makedirs(os.path.join(folder, "build"))
        os.makedirs(os.path.join(folder, "bin"))
        os.symlink(program, os.path.join(folder, "build", "range_sum"))
        # A script rather than a link: hydra finds its proxy beside the path it was started by.
        with open(os.path.join(folder, "bin", "mpiexec"), "w") as f:
            f.write(f'#!/bin/sh\nexec "{mpiexec}" "$@"\n')
        os.chmod(os.path.join(folder, "bin", "mpiexec"), 0o755)
        env = dict(os.environ, PATH=os.path.join(folder, "bin") + os.pathsep + os.environ["PATH"])
        for command, status, lines in cases:
            run = subprocess.run(["bash", "-c", "\n".join(setup + [command])], cwd=folder,
                                 env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                 text=True, timeout=120)
            err = run.stderr.splitlines()
            missing = [want for want, start in lines if not any(
                re.fullmatch(re.escape(want).replace(re.escape("(host H)"), r"\(host [^)]+\)")
                             + (".*" if start else ""), line) for line in err)]
            wrong = []
            if status is None:
                wrong.append("the recipe gives it no status")
            elif run.returncode != status:
                wrong.append(f"status {run.returncode}, the recipe says {status}")
            if missing:
                wrong.append(f"no line {missing}")
            if wrong:
                failed = True
                print(f"FAIL: {command}: {'; '.join(wrong)}\n--- stderr ---\n{run.stderr}---")
            else:
                print(f"ok: {command}: status {run.returncode}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
