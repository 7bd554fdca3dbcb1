#!/usr/bin/env python3
"""Checks that a picture in doc/ is what scripts/picture.py draws of a real run now.

Usage: check_picture.py [--write] [--hint TEXT] PICTURE_PY SVG -- COMMAND...

Runs COMMAND (a launch line of range_sum), draws its output with PICTURE_PY and compares the
drawing with the file SVG byte for byte; a difference (or a missing file) fails the check, which
then prints the first lines that differ and TEXT, the command that draws the pictures again.
With --write the drawing is written to SVG instead: what the build target `pictures` does for
every picture (cmake --build BUILD --target pictures). The check itself writes nothing.
"""

import argparse
import difflib
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--write", action="store_true")
    parser.add_argument("--hint", default="check_picture.py --write PICTURE_PY SVG -- COMMAND...")
    parser.add_argument("picture")
    parser.add_argument("svg")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    try:
        run = subprocess.run(args.command, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=120)
    except subprocess.TimeoutExpired:
        print("the run did not end within 120 s:", " ".join(args.command))
        return 1
    if run.returncode != 0:
        print(f"the run failed with status {run.returncode}: {' '.join(args.command)}\n"
              f"--- stdout ---\n{run.stdout.decode(errors='replace')}"
              f"--- stderr ---\n{run.stderr.decode(errors='replace')}")
        return 1
    drawn = subprocess.run([sys.executable, args.picture], input=run.stdout, capture_output=True)
    if drawn.returncode != 0:
        print(f"picture.py refused the run's output ({drawn.stderr.decode().strip()}):\n"
              + run.stdout.decode(errors="replace"))
        return 1
    if args.write:
        with open(args.svg, "wb") as out:
            out.write(drawn.stdout)
        print(f"wrote {args.svg}")
        return 0
    try:
        with open(args.svg, "rb") as committed:
            old = committed.read()
    except FileNotFoundError:
        old = None
    if old == drawn.stdout:
        print(f"ok: {args.svg} is what the run draws")
        return 0
    if old is None:
        print(f"{args.svg} is missing")
    else:
        print(f"{args.svg} is stale: the run draws it otherwise")
        diff = difflib.unified_diff(old.decode(errors="replace").splitlines(),
                                    drawn.stdout.decode().splitlines(), args.svg, "drawn now",
                                    lineterm="")
        print("\n".join(list(diff)[:40]))
    print(f"To draw the pictures again: {args.hint}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
