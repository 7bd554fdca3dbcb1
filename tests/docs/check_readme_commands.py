#!/usr/bin/env python3
"""Runs the commands of README.md that a newcomer types after ./run.sh, in a fresh clone.

Usage: check_readme_commands.py SOURCE_DIR    runs them
       check_readme_commands.py --list README  prints what the rule below finds: a line per
                                               command, then "    > " and each output line

Which text is a command:
- a line of a fenced code block; in a block that starts with a prompt ("$ "), only what follows
  each prompt, the lines after it (up to the next prompt) being that command's output;
- a code span in prose that starts with "./" (a script of the clone), or with "scripts/",
  "build/" or "mpiexec " and holds a blank (a command line, where `scripts/picture.py` alone is
  a name); NAME=value words may come first.
A "#" after a blank starts a comment; blank lines are no commands.

Which commands are not run, and why:
- ./test.sh and scripts/debian_root.sh: the whole suite, and the suite again in another root,
  which cannot run inside the suite;
- a line that installs packages (apt-get, sudo), and MPI=NAME ... where mpiexec.NAME is not
  installed, which run.sh would install: the suite installs nothing;
- a synopsis, with a word in capitals within [ ], as ./run.sh [NODES [N]].

How they run: the committed tree of SOURCE_DIR is cloned into a temporary folder (a tree that is
no git work tree, such as a release's tarball, is copied as it stands, without build/), and there
./run.sh runs first, then every command in the README's order, all in one bash, as a newcomer
types them into one terminal (what one exports, the next sees), with pipefail and standard input
from /dev/null. The environment is rid of the launch settings that the suite's tests carry
(OMPI_*, PRTE_*, PMIX_*, RANGE_SUM_*), which a newcomer's shell has not. Every command must
exit 0, within --timeout seconds for them all; one whose output the README shows must print
those lines, as a multiset (other nodes' lines come in any order).
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing into the source tree
from check_code_ascii import FENCE, code_spans, units  # noqa: E402  (beside this file)

ASSIGNMENTS = r"(?:[A-Za-z_][A-Za-z0-9_]*=\S*\s+)*"
COMMAND_SPAN = re.compile(rf"{ASSIGNMENTS}(?:\./\S.*|(?:scripts|build)/\S*\s.*|mpiexec\s.*)",
                          re.S)
NOT_RUN = [
    (re.compile(rf"{ASSIGNMENTS}\./test\.sh(\s|$)"), "the whole suite, which runs this check"),
    (re.compile(rf"{ASSIGNMENTS}scripts/debian_root\.sh(\s|$)"), "the suite in another root"),
    (re.compile(r"(^|[\s;&|(])(sudo|apt-get|apt)\s"), "installs packages"),
    (re.compile(r"\[[^\]]*\b[A-Z][A-Z_]*\b[^\]]*\]"), "a synopsis"),
]


def without_comment(line):
    return re.sub(r"(^|\s)#.*", "", line).strip()


def commands(text):
    """Returns (line number, command, the output the README shows or None, why it is not run or
    None) for each command of a Markdown text, in order."""
    found, block, first = [], None, 0
    for kind, number, unit in units(text):
        if kind == "code":
            if block is None or number != first + len(block):
                block, first = [], number  # a new block: the lines of one are consecutive
            block.append(unit)
            if block and block[0].startswith("$ ") and unit.startswith("$ "):
                found.append([number, unit[2:].strip(), []])
            elif block[0].startswith("$ "):
                found[-1][2].append(unit)
            elif without_comment(unit):
                found.append([number, without_comment(unit), None])
            continue
        block = None
        for start, end in code_spans(unit):
            span = unit[start:end].strip()
            if COMMAND_SPAN.fullmatch(span):
                found.append([number + unit.count("\n", 0, start), span.replace("\n", " "),
                              None])
    result = []
    for number, command, output in found:
        if output is not None:
            while output and not output[-1].strip():
                output.pop()
        why = next((reason for pattern, reason in NOT_RUN if pattern.search(command)), None)
        mpi = re.match(rf"{ASSIGNMENTS}", command)[0]
        needed = re.search(r"(?:^|\s)MPI=(\S+)", mpi)
        if why is None and needed and needed[1] != "auto" and \
                shutil.which(f"mpiexec.{needed[1]}") is None:
            why = f"installs {needed[1]}, which is not installed"
        result.append((number, command, output, why))
    return result


def newcomer_environment():
    return {name: value for name, value in os.environ.items()
            if not re.match(r"(OMPI|PRTE|PMIX|RANGE_SUM)_", name)}


def fresh_copy(source, clone):
    """A git work tree's committed tree, cloned; any other tree (a release's tarball) as it
    stands, without its build folder."""
    in_git = shutil.which("git") is not None and subprocess.run(
        ["git", "-C", source, "rev-parse", "--show-toplevel"], capture_output=True,
        text=True).stdout.strip() == source
    if in_git:
        subprocess.run(["git", "clone", "-q", source, clone], check=True)
    else:
        print(f"note: {source} is not a git work tree: its files are copied as they stand")
        shutil.copytree(source, clone, symlinks=True, ignore=shutil.ignore_patterns("build"))


def run(source, timeout):
    """Copies source fresh, runs ./run.sh and the README's commands there; returns the
    problems."""
    folder = tempfile.mkdtemp(prefix="readme-commands.")
    try:
        clone = os.path.join(folder, "clone")
        fresh_copy(source, clone)
        with open(os.path.join(clone, "README.md"), encoding="utf-8") as f:
            listed = commands(f.read())  # the committed README, which may differ from the tree's
        steps = [(0, "./run.sh", None)] + [(n, c, o) for n, c, o, why in listed if why is None]
        script = ["set -o pipefail", f"cd {shell_word(clone)}"]
        for i, (_, command, _) in enumerate(steps):
            script += [f"echo {i} > {folder}/started",
                       f"{{ {command}\n}} >{folder}/out.{i} 2>{folder}/err.{i} </dev/null",
                       f"echo $? >{folder}/status.{i}"]
        for number, command, _, why in listed:
            if why is not None:
                print(f"README.md:{number}: not run ({why}): {command}")
        proc = subprocess.Popen(["bash", "-c", "\n".join(script)], env=newcomer_environment(),
                                stdin=subprocess.DEVNULL, start_new_session=True)
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        return judge(folder, steps, timeout)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def shell_word(text):
    return "'" + text.replace("'", "'\\''") + "'"


def judge(folder, steps, timeout):
    """Prints how each command went, in order, from the outcomes that lie in folder; returns
    the problems."""
    problems = []
    for i, (number, command, shown) in enumerate(steps):
        where = f"README.md:{number}" if number else "before the README's commands"
        try:
            with open(f"{folder}/status.{i}") as f:
                status = int(f.read())
        except OSError:
            problems.append(f"{where}: {command}: not done within {timeout} s in all")
            print(f"FAIL {problems[-1]}")
            break
        with open(f"{folder}/out.{i}", encoding="utf-8", errors="replace") as f:
            out = f.read()
        with open(f"{folder}/err.{i}", encoding="utf-8", errors="replace") as f:
            err = f.read()
        wrong = []
        if status != 0:
            wrong.append(f"exit status {status}")
        if shown is not None and sorted(out.splitlines()) != sorted(shown):
            wrong.append("its output is not the README's, as a multiset of lines:\n"
                         + "\n".join(shown))
        if wrong:
            tail = lambda text: "\n".join(text.splitlines()[-30:])
            problems.append(f"{where}: {command}: " + "; ".join(wrong))
            print(f"FAIL {problems[-1]}\n--- stdout ---\n{tail(out)}\n--- stderr ---\n{tail(err)}")
        else:
            print(f"ok: {command}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--list", action="store_true", help="print what the rule finds")
    parser.add_argument("--timeout", type=float, default=1500)
    parser.add_argument("path", help="the source tree, or with --list a Markdown file")
    args = parser.parse_args()
    if args.list:
        with open(args.path, encoding="utf-8") as f:
            for number, command, output, why in commands(f.read()):
                print(f"{number}: {'run' if why is None else 'not run, ' + why}: {command}")
                for line in output or []:
                    print(f"    > {line}")
        return 0
    problems = run(os.path.realpath(args.path), args.timeout)
    print(f"{len(problems)} commands failed" if problems else
          "every command runs from a fresh clone")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
