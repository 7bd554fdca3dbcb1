#!/usr/bin/env python3
"""Checks check_code_ascii.py on a small repository of its own.

Usage: test_check_code_ascii.py CHECK_CODE_ASCII_PY

Every case of the table is a line (or a few) put into README.md or doc/guide.md, each after a
blank line, in a repository made in a temporary folder; the checker must name exactly the lines
that hold a character outside ASCII inside code, as often as they hold one, and pass the
repository once those cases are taken out.
"""

import collections
import os
import re
import subprocess
import sys
import tempfile

# file, the line(s), the lines among them (counted from 1) that hold such a character, as often
MINUS, ELLIPSIS, NBSP, DASH = "\u2212", "\u2026", "\u00a0", "\u2013"
CASES = [
    ("README.md", "`range_sum -5` and ``a `tick` inside``", []),
    ("README.md", f"prose keeps them: {MINUS}5, 1{DASH}4, {ELLIPSIS}, \u201cquoted\u201d", []),
    ("README.md", f"a lone backtick ` then {MINUS}5 in prose", []),
    ("README.md", f"an escaped \\`{MINUS}5\\` is no code span", []),
    ("README.md", f"``two backticks` do not close one`` and {MINUS}5 after it", []),
    ("README.md", f"| a table | `ok` | {MINUS}5 in a cell's prose |", []),
    ("README.md", f"| a backtick ` left open | in one row |\n| {MINUS}5 ` | in the next |", []),
    ("README.md", "```\nmpiexec -n 4 build/range_sum 1000000\n```", []),
    ("README.md", f"~~~\nascii only\n~~~\n{MINUS}5 in prose after the block", []),
    ("README.md", f"`range_sum {MINUS}5`", [1]),
    ("README.md", f"the line `Node 0: The total sum is {ELLIPSIS}` is there", [1]),
    ("README.md", f"`a{NBSP}no-break space`", [1]),
    ("README.md", f"two in one span: `{MINUS}5 and {MINUS}6`, and `{DASH}` alone", [1, 1, 1]),
    ("README.md", f"a span `over a\nline {ELLIPSIS} break` in a paragraph", [2]),
    ("README.md", f"``double {MINUS}backticks``", [1]),
    ("README.md", f"| a table | `{MINUS}5` |", [1]),
    ("README.md", f"```\nrange_sum {MINUS}5\n```", [2]),
    ("README.md", f"```sh\nok\n{ELLIPSIS}\n```", [3]),
    ("README.md", f"````\n```\nstill code {MINUS}\n````", [3]),
    ("doc/guide.md", f"~~~\n{DASH}\n~~~", [2]),
    ("doc/guide.md", f"- a list item with `{MINUS}1`", [1]),
]


def build(root, cases):
    """Writes the repository; returns the multiset of (file, line) of the characters."""
    texts = {"README.md": "# Fixture\n", "doc/guide.md": "# Running\n"}
    expected = collections.Counter()
    for name, lines, bad in cases:
        texts[name] += "\n"
        first = texts[name].count("\n") + 1
        for offset in bad:
            expected[(name, first + offset - 1)] += 1
        texts[name] += lines + "\n"
    for name, text in texts.items():
        os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
        with open(os.path.join(root, name), "w", encoding="utf-8") as f:
            f.write(text)
    return expected


def run(checker, cases):
    """Returns what is wrong with the checker's verdict on a repository of these cases."""
    with tempfile.TemporaryDirectory() as folder:
        expected = build(folder, cases)
        result = subprocess.run([sys.executable, checker, folder], capture_output=True,
                                text=True)
    named = collections.Counter(
        (m[1], int(m[2])) for m in re.finditer(r"^(.+?):([0-9]+): U\+", result.stdout, re.M))
    problems = [f"{name}:{line}: named {named[(name, line)]} times, expected "
                f"{expected[(name, line)]}" for name, line in sorted(named | expected)
                if named[(name, line)] != expected[(name, line)]]
    if result.returncode != (1 if expected else 0) or result.stderr:
        problems.append(f"exit status {result.returncode}, stderr {result.stderr!r}")
    if problems:
        problems.append("checker's output:\n" + result.stdout)
    return problems


def main(argv):
    checker, = argv
    problems = run(checker, CASES) + run(checker, [c for c in CASES if not c[2]])
    print("\n".join(problems) if problems else
          "ok: the checker names exactly the characters outside ASCII in code")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
