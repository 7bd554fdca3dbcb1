#!/usr/bin/env python3
"""Checks that what a reader may copy from README.md and doc/*.md is plain ASCII.

Usage: check_code_ascii.py ROOT

What a reader copies is code: the lines of fenced code blocks (``` or ~~~, closed by a fence of
the same character at least as long) and code spans (a run of backticks up to the next run of
as many, which may go on over a line break within a paragraph, but not past a blank line or the
end of a table row; a backslash-escaped backtick outside code opens none). A character outside
ASCII there is copied with it and read otherwise than the ASCII one it looks like: a shell takes
`range_sum −5` with a minus sign (U+2212) for text, which range_sum reads as 0; a no-break space
joins two words into one. Prose may keep its typographic characters. Indented code blocks are
not looked at (these pages use fences). Each such character is printed as FILE:LINE: U+XXXX NAME
in CODE; the exit status is 1 when there is one.
"""

import os
import re
import sys
import unicodedata

from check_links import pages  # beside this file

FENCE = re.compile(r" {0,3}(`{3,}|~{3,})")


def units(text):
    """Yields ("code", line number, line) for each line of a fenced code block, and ("prose",
    line number, text) for each paragraph or table row outside them."""
    fence, paragraph = None, []
    for number, line in enumerate(text.split("\n"), 1):
        match = FENCE.match(line)
        if fence is not None:
            if match and match[1][0] == fence[0] and len(match[1]) >= len(fence) and \
                    not line.strip().strip(fence[0]):
                fence = None
            else:
                yield "code", number, line
            continue
        if match or not line.strip() or line.lstrip().startswith("|"):
            if paragraph:
                yield "prose", paragraph[0][0], "\n".join(text for _, text in paragraph)
            paragraph = []
            if match:
                fence = match[1]
            elif line.strip():
                yield "prose", number, line
            continue
        paragraph.append((number, line))
    if paragraph:
        yield "prose", paragraph[0][0], "\n".join(text for _, text in paragraph)


def code_spans(text):
    """Yields (start, end) of the contents of each code span in a paragraph's text."""
    at = 0
    while at < len(text):
        if text[at] == "\\":
            at += 2
            continue
        if text[at] != "`":
            at += 1
            continue
        opening = re.match(r"`+", text[at:])[0]
        closing = re.compile(rf"(?<!`){opening}(?!`)")
        found = closing.search(text, at + len(opening))
        if found is None:  # no closing run: the backticks are text
            at += len(opening)
            continue
        yield at + len(opening), found.start()
        at = found.end()


def problems(text):
    """Returns (line number, character, the code it is in) for each character outside ASCII in
    the code of a Markdown text."""
    found = []
    for kind, number, unit in units(text):
        spans = [(0, len(unit))] if kind == "code" else code_spans(unit)
        for start, end in spans:
            for at in range(start, end):
                if ord(unit[at]) > 127:
                    code = unit[start:end].replace("\n", " ")
                    found.append((number + unit.count("\n", 0, at), unit[at], code))
    return found


def check(root):
    """Returns the lines FILE:LINE: U+XXXX NAME in CODE, one per character, for the pages."""
    root = os.path.abspath(root)
    found = []
    for path in pages(root):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for number, char, code in problems(text):
            name = unicodedata.name(char, "an unnamed character")
            shown = code if len(code) <= 60 else code[:57] + "..."
            found.append(f"{os.path.relpath(path, root)}:{number}: U+{ord(char):04X} {name} "
                         f"in {shown!r}")
    return found


def main(argv):
    if len(argv) != 1:
        print("usage: check_code_ascii.py ROOT", file=sys.stderr)
        return 2
    found = check(argv[0])
    print("\n".join(found) if found else "every code span and block is plain ASCII")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
