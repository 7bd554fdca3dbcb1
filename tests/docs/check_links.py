#!/usr/bin/env python3
"""Checks that every relative link in README.md and doc/*.md resolves.

Usage: check_links.py ROOT

Looks at inline links and images ([text](path), ![alt](path), with an optional "title"),
reference definitions ([name]: path) and the href and src of HTML tags, outside fenced code
blocks and code spans. A link resolves when its file or folder exists inside ROOT (a path
starting with / is taken from ROOT, as GitHub does); when it names an anchor (path#anchor, or
#anchor alone for the same file) in a Markdown file, that file must have a heading with that
GitHub anchor (the
heading's text in lower case, without punctuation, blanks turned into hyphens, -1, -2, ... for
repeats) or an HTML id or name. Only ATX headings (# Heading) are seen. Links with a scheme
(https:, mailto:) are not checked. Each broken link is printed as FILE:LINE: LINK: why; the
exit status is 1 when there is one.
"""

import os
import re
import sys
import urllib.parse

FENCE = re.compile(r" {0,3}(`{3,}|~{3,})")
HEADING = re.compile(r" {0,3}#{1,6}(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*")
CODE_SPAN = re.compile(r"(`+)(?!`).*?(?<!`)\1(?!`)")
TARGETS = [
    re.compile(r"\]\(\s*(<[^>\n]*>|[^\s)]*)"),  # the destination of [..](..) and ![..](..)
    re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>\n]*>|\S+)"),  # [name]: destination
    re.compile(r"<(?:a|img|source)\b[^>]*?\b(?:href|src)\s*=\s*\"([^\"]*)\"", re.I),
]
HTML_ANCHOR = re.compile(r"<[a-z]+\b[^>]*?\b(?:id|name)\s*=\s*\"([^\"]*)\"", re.I)


def prose_lines(text):
    """Yields (line number, line) of the lines outside fenced code blocks."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        match = FENCE.match(line)
        if fence is None and match:
            fence = match[1]
        elif fence is not None:
            if match and match[1][0] == fence[0] and len(match[1]) >= len(fence) and \
                    not line.strip().strip(fence[0]):
                fence = None
        else:
            yield number, line


def anchor(heading):
    """Returns GitHub's anchor for a heading's text (before numbering repeats)."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link shows its text
    text = re.sub(r"<[^>]+>|[`*]", "", text).lower()
    return "".join(c for c in text if c.isalnum() or c in " -_").replace(" ", "-")


def anchors(path):
    """Returns the set of anchors that the Markdown file at path defines."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found, seen = set(), {}
    for _, line in prose_lines(text):
        if match := HEADING.fullmatch(line):
            base = anchor(match[1] or "")
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
        found.update(HTML_ANCHOR.findall(CODE_SPAN.sub("", line)))
    return found


def problem(root, source, link):
    """Returns why link, found in the file source, does not resolve; None when it does."""
    if link.startswith("<") and link.endswith(">"):
        link = link[1:-1]
    if re.match(r"[A-Za-z][A-Za-z0-9+.-]*:", link) or not link:
        return None
    path, _, fragment = link.partition("#")
    path, fragment = urllib.parse.unquote(path), urllib.parse.unquote(fragment)
    base = root if path.startswith("/") else os.path.dirname(source)
    target = os.path.normpath(os.path.join(base, path.lstrip("/"))) if path else source
    if os.path.commonpath([target, root]) != root:
        return "outside the repository"
    if not os.path.exists(target):
        return "no such file"
    if fragment and target.endswith(".md") and os.path.isfile(target):
        if fragment not in anchors(target):
            return f"no heading with the anchor #{fragment}"
    return None


def pages(root):
    """The pages a reader reads: root's README.md, then doc/*.md in name order."""
    docs = os.path.join(root, "doc")
    return [os.path.join(root, "README.md")] + sorted(
        os.path.join(docs, name) for name in (os.listdir(docs) if os.path.isdir(docs) else [])
        if name.endswith(".md"))


def check(root):
    """Returns the lines FILE:LINE: LINK: why, one per broken link, for the files under root."""
    root = os.path.abspath(root)
    broken = []
    for source in pages(root):
        with open(source, encoding="utf-8") as f:
            text = f.read()
        for number, line in prose_lines(text):
            line = CODE_SPAN.sub(lambda m: " " * len(m[0]), line)
            for pattern in TARGETS:
                for link in pattern.findall(line):
                    why = problem(root, source, link)
                    if why:
                        broken.append(f"{os.path.relpath(source, root)}:{number}: {link}: {why}")
    return broken


def main(argv):
    if len(argv) != 1:
        print("usage: check_links.py ROOT", file=sys.stderr)
        return 2
    broken = check(argv[0])
    print("\n".join(broken) if broken else "every relative link resolves")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
