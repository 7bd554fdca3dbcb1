#!/usr/bin/env python3
"""Checks check_links.py on a small repository of its own.

Usage: test_check_links.py CHECK_LINKS_PY

Every case of the table is a line (or a few) put into README.md or doc/guide.md below their
headings, in a repository made in a temporary folder beside a file outside it; the checker must
name exactly the broken ones, by file and line, and pass the repository once they are taken out.
"""

import collections
import os
import re
import subprocess
import sys
import tempfile

README = """# Fixture
## Two commands
## What the lines mean
## `RANGE_SUM_TIMEOUT` and status 4
## Exit status (0–4)
## Notes
## Notes ##
<a id="custom-spot"></a>
"""
GUIDE = """# Running it
## On a cluster
## Odd arguments: N = 0, -5 & co.
```
## Not a heading
```
"""
OTHER_FILES = ["LICENSE", "doc/pic.svg", "doc/a b.md", "src/main.cpp", "../outside.md"]

# file, the line(s), whether it holds a broken link
CASES = [
    ("README.md", "[the licence](LICENSE)", False),
    ("README.md", "[a folder](doc/)", False),
    ("README.md", "![a picture](doc/pic.svg)", False),
    ("README.md", "[a page](doc/guide.md) and [another](doc/guide.md#on-a-cluster)", False),
    ("README.md", "[punctuation left out](doc/guide.md#odd-arguments-n--0--5--co)", False),
    ("README.md", "[this page](#two-commands)", False),
    ("README.md", "[code in a heading](#range_sum_timeout-and-status-4)", False),
    ("README.md", "[a dash left out](#exit-status-04)", False),
    ("README.md", "[the second Notes](#notes-1)", False),
    ("README.md", "[an HTML anchor](#custom-spot)", False),
    ("README.md", '[with a title](LICENSE "the licence")', False),
    ("README.md", "[in angle brackets](<doc/a b.md>) and [encoded](doc/a%20b.md)", False),
    ("README.md", "[web](https://example.org/nowhere) [mail](mailto:a@example.org)", False),
    ("README.md", "`[in a code span](nowhere.md)` and ``[another `one`](nowhere.md)``", False),
    ("README.md", "```\n[in a code block](nowhere.md)\n```", False),
    ("README.md", "[![a picture as a link](doc/pic.svg)](doc/guide.md)", False),
    ("README.md", "[ref]: doc/guide.md#on-a-cluster", False),
    ("README.md", '<img src="doc/pic.svg" alt="a picture">', False),
    ("README.md", "[a line of a source file](src/main.cpp#L10)", False),
    ("doc/guide.md", "[back](../README.md#what-the-lines-mean) [root](/LICENSE)", False),
    ("README.md", "[gone](NOPE.md)", True),
    ("README.md", "[another case](license)", True),
    ("README.md", "[no such section](doc/guide.md#on-a-grid)", True),
    ("README.md", "[no such section here](#three-commands)", True),
    ("README.md", "[an anchor in capitals](#Two-Commands)", True),
    ("README.md", "[a third Notes](#notes-2)", True),
    ("README.md", "[a heading in a code block](doc/guide.md#not-a-heading)", True),
    ("README.md", "![a missing picture](doc/missing.svg)", True),
    ("README.md", "[![a missing picture as a link](doc/nope.svg)](doc/guide.md)", True),
    ("README.md", "[fine](LICENSE) and [not](nope.md) on one line", True),
    ("README.md", "[ref2]: doc/nowhere.md", True),
    ("README.md", '<a href="doc/nowhere.md">nowhere</a>', True),
    ("README.md", "[misspelt encoding](doc/a%20c.md)", True),
    ("doc/guide.md", "[from the wrong folder](doc/guide.md)", True),
    ("doc/guide.md", "[out of the repository](../../outside.md)", True),
    ("doc/guide.md", "[a section of this page](#on-a-cloud)", True),
]


def build(root, cases):
    """Writes the repository; returns the multiset of (file, line) where a link is broken."""
    texts = {"README.md": README, "doc/guide.md": GUIDE}
    broken = collections.Counter()
    for name, lines, bad in cases:
        texts[name] += "\n"
        if bad:
            broken[(name, texts[name].count("\n") + 1)] += 1
        texts[name] += lines + "\n"
    for name in OTHER_FILES + list(texts):
        os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
        with open(os.path.join(root, name), "w", encoding="utf-8") as f:
            f.write(texts.get(name, ""))
    return broken


def run(checker, cases):
    """Returns what is wrong with the checker's verdict on a repository of these cases."""
    with tempfile.TemporaryDirectory() as folder:
        root = os.path.join(folder, "repo")
        expected = build(root, cases)
        result = subprocess.run([sys.executable, checker, root], capture_output=True, text=True)
    named = collections.Counter(
        (m[1], int(m[2])) for m in re.finditer(r"^(.+?):([0-9]+): ", result.stdout, re.M))
    problems = []
    for (name, line), count in sorted((named | expected).items()):
        if named[(name, line)] != expected[(name, line)]:
            problems.append(f"{name}:{line}: named {named[(name, line)]} times, "
                            f"expected {expected[(name, line)]}")
    if result.returncode != (1 if expected else 0) or result.stderr:
        problems.append(f"exit status {result.returncode}, stderr {result.stderr!r}")
    if problems:
        problems.append("checker's output:\n" + result.stdout)
    return problems


def main(argv):
    checker, = argv
    problems = run(checker, CASES) + run(checker, [c for c in CASES if not c[2]])
    print("\n".join(problems) if problems else "ok: the checker names exactly the broken links")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
