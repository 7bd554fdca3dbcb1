#!/usr/bin/env python3
"""Checks that README.md's table of exit statuses and the man page's EXIT STATUS give exactly the
statuses that `range_sum --help` prints, with its meanings.

Usage: check_statuses.py ROOT PROGRAM...

PROGRAM... is the command that runs range_sum (an emulator may come first); it is run with
--help, and the statuses are read from what follows its "Exit status:" line: a status and its
meaning on one line, the meaning going on in the deeper-indented lines after it. Each page must
list the same statuses in the same order, and each meaning there must begin with --help's
meaning, whole words (details may follow). The pages are read as a reader sees them: README.md's
first table after its "Exit statuses" heading, with the Markdown marks taken off; doc/range_sum.1
as man renders it (ASCII, wide enough that no line is broken, no hyphenation), its EXIT STATUS
section's tagged paragraphs. Nothing is read from the sources. Each difference is printed; the
exit status is 1 when there is one, 77 when man is not installed.
"""

import os
import re
import shutil
import subprocess
import sys


def squeeze(text):
    return " ".join(text.split())


def help_statuses(command):
    """Returns [(status, meaning)] as `PROGRAM --help` prints them."""
    run = subprocess.run(command + ["--help"], stdin=subprocess.DEVNULL, capture_output=True,
                         text=True, timeout=30)
    if run.returncode != 0:
        sys.exit(f"{' '.join(command)} --help exited {run.returncode}:\n{run.stderr}")
    lines = run.stdout.splitlines()
    if "Exit status:" not in lines:
        sys.exit(f"--help printed no 'Exit status:' line:\n{run.stdout}")
    found = []
    for line in lines[lines.index("Exit status:") + 1:]:
        if entry := re.fullmatch(r"  (\S+) +(\S.*)", line):
            found.append([entry[1], entry[2]])
        elif found and re.fullmatch(r" {3,}\S.*", line):
            found[-1][1] += " " + line
        else:
            break
    return [(status, squeeze(meaning)) for status, meaning in found]


def plain_markdown(cell):
    cell = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", cell)  # a link shows its text
    cell = re.sub(r"(`+)(.*?)\1", r"\2", cell)  # a code span shows its contents
    return squeeze(cell.replace("**", "").replace("\\|", "|"))


def readme_statuses(path):
    """Returns [(status, meaning)] from the first table after README.md's "Exit statuses"."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    heading = next((i for i, line in enumerate(lines)
                    if re.fullmatch(r"#+ +Exit statuses *", line)), None)
    if heading is None:
        sys.exit(f"{path}: no heading 'Exit statuses'")
    rows, started = [], False
    for line in lines[heading + 1:]:
        if line.startswith("#"):
            break
        if line.lstrip().startswith("|"):
            started = True
            cells = re.split(r"(?<!\\)\|", line.strip())[1:-1]
            rows.append([plain_markdown(c) for c in cells])
        elif started:
            break
    # The header row, then the delimiter row, then one row a status.
    return [(row[0], row[1]) for row in rows[2:] if len(row) >= 2]


def man_statuses(page):
    """Returns [(status, meaning)] from the EXIT STATUS section of the page as man renders it."""
    env = dict(os.environ, LC_ALL="C", MANWIDTH="1000", MAN_KEEP_FORMATTING="")
    env.pop("MANPAGER", None)
    env.pop("PAGER", None)
    run = subprocess.run(["man", "--nh", "--nj", "-E", "ascii", "-l", page], env=env,
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        sys.exit(f"man could not render {page} ({run.returncode}):\n{run.stderr}")
    text = re.sub(r".\x08", "", run.stdout)  # any overstrike left for bold or underline
    lines = text.split("\n")
    if "EXIT STATUS" not in lines:
        sys.exit(f"{page}: no section EXIT STATUS")
    found = []
    for line in lines[lines.index("EXIT STATUS") + 1:]:
        if not line.strip():
            continue
        if not line.startswith(" "):
            break  # the next section
        indent = len(line) - len(line.lstrip())
        if indent <= 7:
            # A tag, alone or with the start of its paragraph; otherwise prose after the list.
            entry = re.fullmatch(r" *([0-9]\S*)(?: {2,}(\S.*))?", line)
            if entry is None:
                break
            found.append([entry[1], entry[2] or ""])
        elif found:
            found[-1][1] += " " + line
    return [(status, squeeze(meaning)) for status, meaning in found]


def differences(name, page, wanted):
    """Returns the lines that say where the page's statuses differ from --help's."""
    problems = []
    if [s for s, _ in page] != [s for s, _ in wanted]:
        problems.append(f"{name}: the statuses {[s for s, _ in page]}, where --help gives "
                        f"{[s for s, _ in wanted]}")
    meanings = dict(page)
    for status, meaning in wanted:
        there = meanings.get(status)
        if there is None:
            continue
        if not there.startswith(meaning) or re.match(r"\w", there[len(meaning):len(meaning) + 1]):
            problems.append(f"{name}: status {status} means {there!r}, which does not begin "
                            f"with --help's {meaning!r}")
    return problems


def main(argv):
    if len(argv) < 2:
        print("usage: check_statuses.py ROOT PROGRAM...", file=sys.stderr)
        return 2
    root, command = argv[0], argv[1:]
    if shutil.which("man") is None:
        print("skipped: man (Debian's man-db) is not installed")
        return 77
    wanted = help_statuses(command)
    if not wanted:
        print("--help lists no exit status")
        return 1
    problems = differences("README.md", readme_statuses(os.path.join(root, "README.md")), wanted)
    page = os.path.join(root, "doc", "range_sum.1")
    problems += differences("doc/range_sum.1", man_statuses(page), wanted)
    print("\n".join(problems) if problems else
          f"README.md and doc/range_sum.1 give --help's {len(wanted)} statuses and meanings")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
