#!/usr/bin/env python3
"""Draws one run of range_sum: the number line 1..N cut into the nodes' blocks, and the sums.

Usage:
  mpiexec -n 3 range_sum 10 | scripts/picture.py > run.svg     # an SVG picture
  mpiexec -n 3 range_sum 10 | scripts/picture.py --text        # a picture in the terminal

It reads range_sum's standard output (every node's lines, in whatever order the launcher passed
them on) and draws the steps that every node takes, in their order (start-up, agreement on N,
announce, add, gather, report, verdict, finish; the collective calls marked), then each node's
block as it was announced (my_start..my_stop), the part of it that the node adds, each node's
partial sum flowing to node 0, and the total. A block that reaches past N is drawn clamped at N
(the node adds my_start..N); a block that starts past N is empty.

The SVG is self-contained (no fonts, scripts or links) and the same bytes for the same run
whatever the order of its lines; each node's <g> carries the facts in data- attributes
(data-start, data-stop, data-adds, data-sum, and a class full, clamped or empty) and a title.
Up to 12 nodes get a row each with captions; more get a compact chart, at most 868 px tall
whatever the node count, with the total at its top and the sums as bars.

The text picture fits in 80 columns. A row per node where every block can have columns of its
own, all blocks the same width: one cell per number when they fit, else at least 5 characters a
block; N's column, "|", runs through every row. For more nodes, one character per block ("="
full, "-" clamped, "." empty), 32 to a line, with "^" under the block that holds N.

How N is found: the program does not print it. The total T is 1 + ... + N = N(N+1)/2 for N >= 1,
which grows with N, so a T >= 1 names one N (the n with n(n+1)/2 = T; any other T is no total of
range_sum). The blocks alone would not do: ChunkSize = N / nodes + 1 (rounded toward zero) is the
same for `nodes` neighbouring values of N (4 for N = 9, 10 and 11 on 3 nodes); the sums tell them
apart, since the last non-empty block is the one clamped at N or ending at it, and its sum is
my_start + ... + N. That is the cross-check made here: with N from the total, every node's sum
must be that of its block clamped at N. A total of 0 means N <= 0 (range_sum accepts those too):
every block is empty, and N itself cannot be told (ChunkSize only narrows it down), so the
picture says "no numbers to add".

Bad input (one line "picture.py: ..." on standard error, exit status 1, nothing on standard
output): no input, or not UTF-8; a non-empty line that is none of range_sum's four kinds
(trailing blanks and a carriage return are allowed, blank lines ignored); a report cut short (no
total line, or a node's announcement or sum missing); more than one line for a node or a total
(the output of several runs, or of processes that MPI did not join into one world); blocks that
do not follow each other (node r's block is r * ChunkSize + 1 .. (r + 1) * ChunkSize); a total
that is no N(N+1)/2, or a ChunkSize that does not fit that N; a sum that is not its block's.
A wrong option gets a usage line and exit status 2.
"""

import math
import re
import sys

NUMBER = r"(-?[0-9]+)"
ANNOUNCEMENT = re.compile(
    rf"Node ([0-9]+): ChunkSize = {NUMBER}, my_start = {NUMBER}, my_stop = {NUMBER}")
PARTIAL_SUM = re.compile(rf"Node ([0-9]+)'s numbers summed to {NUMBER}")
TOTAL = re.compile(rf"Node 0: The total sum is {NUMBER}")
WIDTH = 80  # of the text picture
COLOURS = ["#4e79a7", "#f28e2b", "#59a14f", "#e15759", "#499894", "#b8860b", "#b07aa1", "#9c755f"]


class BadInput(Exception):
    pass


class Run:
    """One run's facts: node r announced starts[r]..stops[r] and sent sums[r]; n is None when
    N <= 0."""

    def __init__(self, chunk, starts, stops, sums, total, n):
        self.nodes, self.chunk, self.starts, self.stops = len(starts), chunk, starts, stops
        self.sums, self.total, self.n = sums, total, n

    def last(self, r):
        """The last number node r adds; below starts[r] for an empty block."""
        return min(self.stops[r], self.n) if self.n is not None else self.starts[r] - 1

    def kind(self, r):
        if self.last(r) < self.starts[r]:
            return "empty"
        return "clamped" if self.stops[r] > self.n else "full"


def block_sum(first, last):
    return (first + last) * (last - first + 1) // 2 if last >= first else 0


def read_run(text):
    """Returns the Run that range_sum's output `text` reports; raises BadInput (with the reason)
    when it is not one whole, consistent report."""
    announced, summed, totals = {}, {}, []
    for number, line in enumerate(text.split("\n"), 1):
        line = line.rstrip(" \t\r")
        if not line:
            continue
        if match := ANNOUNCEMENT.fullmatch(line):
            rank, facts = int(match[1]), tuple(int(v) for v in match.groups()[1:])
            if rank in announced:
                raise BadInput(f"node {rank} announced its block twice (line {number}): "
                               "the output of more than one run?")
            announced[rank] = facts
        elif match := PARTIAL_SUM.fullmatch(line):
            rank = int(match[1])
            if rank in summed:
                raise BadInput(f"two sums for node {rank} (line {number}): "
                               "the output of more than one run?")
            summed[rank] = int(match[2])
        elif match := TOTAL.fullmatch(line):
            totals.append(int(match[1]))
        else:
            shown = line if len(line) <= 50 else line[:47] + "..."
            raise BadInput(f"line {number} is not one of range_sum's: {shown!r}")
    if not announced and not summed and not totals:
        raise BadInput("no input: expected the output of range_sum on standard input")
    if not totals:
        raise BadInput("no total line: the run was cut short")
    if len(totals) > 1:
        raise BadInput(f"{len(totals)} total lines: the output of more than one run?")
    if not announced:
        raise BadInput("no node announced its block: the run was cut short")
    nodes = 1 + max([*announced, *summed])
    for rank in range(nodes):
        if rank not in announced:
            raise BadInput(f"node {rank} did not announce its block: the run was cut short")
        if rank not in summed:
            raise BadInput(f"no sum for node {rank} in node 0's report")
    chunk = announced[0][0]
    for rank in range(nodes):
        size, start, stop = announced[rank]
        if size != chunk:
            raise BadInput(f"node {rank} announced ChunkSize = {size}, node 0 {chunk}")
        if (start, stop) != (rank * chunk + 1, (rank + 1) * chunk):
            raise BadInput(f"node {rank}'s block {start}..{stop} does not follow the others': with"
                           f" ChunkSize = {chunk} it is {rank * chunk + 1}..{(rank + 1) * chunk}")
    total = totals[0]
    n = (math.isqrt(8 * total + 1) - 1) // 2 if total >= 0 else -1
    if n * (n + 1) // 2 != total:
        raise BadInput(f"the total {total} is not 1 + 2 + ... + N for any N")
    if n == 0:
        if chunk > 1:
            raise BadInput(f"the total is 0, so N <= 0, but ChunkSize = {chunk} on {nodes} "
                           f"nodes means N >= {(chunk - 1) * nodes}")
        n = None
    elif chunk != n // nodes + 1:
        raise BadInput(f"ChunkSize = {chunk} does not fit N = {n} on {nodes} nodes "
                       f"(the total {total} gives that N)")
    run = Run(chunk, [announced[r][1] for r in range(nodes)],
              [announced[r][2] for r in range(nodes)], [summed[r] for r in range(nodes)], total, n)
    for rank in range(nodes):
        first, last = run.starts[rank], run.last(rank)
        if run.sums[rank] != block_sum(first, last):
            adds = f"{first}..{last} adds up to" if last >= first else "it adds nothing, so"
            raise BadInput(f"node {rank} sent the sum {run.sums[rank]}, but {adds} "
                           f"{block_sum(first, last)}")
    return run


# The order of events in every node, as range_sum runs them: the step, what makes it (an MPI call
# or who), whether it is a collective call that every node must enter, and whether it is one of
# range_sum's own checks, which a plain MPI range sum leaves out.
STEPS = [
    ("start-up", "MPI_Init", False, False),
    ("agree on N", "MPI_Allreduce", True, True),
    ("announce", "every node", False, False),
    ("add", "every node", False, False),
    ("gather", "MPI_Gather", True, False),
    ("report", "node 0", False, False),
    ("verdict", "MPI_Bcast", True, True),
    ("finish", "MPI_Finalize", True, False),
]
ROWS_UP_TO = 12  # nodes that the SVG gives a row with captions each; more get a compact chart


def adds(run, r):
    return f"{run.starts[r]}..{run.last(r)}" if run.kind(r) != "empty" else "nothing"


def holder(run):
    """The node whose block holds N (clamped there, or ending at it); None when N <= 0."""
    return None if run.n is None else (run.n - 1) // run.chunk


def totals_line(run):
    if run.n is None:
        return "total 0: no numbers to add, so N <= 0"
    series = {1: "1", 2: "1 + 2", 3: "1 + 2 + 3"}.get(run.n, f"1 + 2 + ... + {run.n}")
    return f"total {run.total} = {series}, so N = {run.n}"


def steps_text():
    """The strip of steps, with a mark under each collective call."""
    marks = "   ".join(("~" if meet else " ") * len(name) for name, _, meet, _ in STEPS)
    checks = " and ".join(name for name, _, _, check in STEPS if check)
    return ["The run, step by step (~ a collective call, which every node must enter):",
            " > ".join(name for name, *_ in STEPS), marks.rstrip(),
            f"{checks} are range_sum's checks; a plain MPI program skips them."]


def number_chart(run, room):
    """A cell per number, when the blocks fit in `room` columns that way: returns (notes, axis,
    rows, N's column), else None. Every block, '[' + its numbers + ']', has columns of its own;
    N's column is the blank after N in the block that is clamped there, or a column of its own
    after a block that ends at N."""
    n, b = run.n, holder(run)
    digits = len(str(run.stops[-1]))
    width = run.chunk * (digits + 1) + 1
    ends_at_n = run.stops[b] == n
    if run.nodes * width + ends_at_n > room:
        return None
    left = [r * width + (ends_at_n and r > b) for r in range(run.nodes)]
    ncol = left[b] + (width if ends_at_n else (n - run.starts[b] + 1) * (digits + 1))
    axis = [" "] * (run.nodes * width + ends_at_n)
    rows = []
    for r in range(run.nodes):
        numbers = range(run.starts[r], run.stops[r] + 1)
        cells = [str(v).rjust(digits) if v <= n else "." * digits for v in numbers]
        row = [" "] * len(axis)
        row[left[r]:left[r] + width] = "[" + " ".join(cells) + "]"
        for j, v in enumerate(numbers):
            at = left[r] + 1 + j * (digits + 1)
            axis[at:at + digits] = str(v).rjust(digits)
        rows.append(row)
    for row in rows + [axis]:
        row[ncol] = "|"
    notes = [f"[ ] a node's block   {'.' * digits} announced past N, not added   | N"]
    return notes, "".join(axis), ["".join(row) for row in rows], ncol


def scaled_chart(run, room):
    """Every block the same number of characters, at least 5, when they fit in `room` columns:
    returns (notes, axis, rows, N's column), else None. In the block clamped at N, N's column is
    one of its own characters, with one at least on either side; after a block that ends at N it
    is a column of its own."""
    n, b = run.n, holder(run)
    ends_at_n = run.stops[b] == n
    width = (room - ends_at_n) // run.nodes
    if width < 5:
        return None
    left = [r * width + (ends_at_n and r > b) for r in range(run.nodes)]
    if ends_at_n:
        ncol = left[b] + width
    else:
        inside = 1 + round((width - 2) * (n - run.starts[b] + 1) / run.chunk)
        ncol = left[b] + min(max(inside, 2), width - 3)
    axis = [" "] * (run.nodes * width + ends_at_n)
    axis[0] = "1"
    rows = []
    for r in range(run.nodes):
        row = [" "] * len(axis)
        fill = "." if run.kind(r) == "empty" else "="
        row[left[r]:left[r] + width] = "[" + fill * (width - 2) + "]"
        if r == b and not ends_at_n:
            row[ncol + 1:left[r] + width - 1] = "." * (left[r] + width - ncol - 2)
        rows.append(row)
    for row in rows + [axis]:
        row[ncol] = "|"
    notes = [f"Every block, {run.chunk} numbers, is drawn {width} characters wide.",
             "[=] a node's block   . announced past N, not added   | N"]
    return notes, "".join(axis), ["".join(row) for row in rows], ncol


def grid_text(run, label):
    """One character per block, 32 to a line: for more nodes than a chart of rows can show."""
    per_line, marks = 32, {"full": "=", "clamped": "-", "empty": "."}
    heads = [f"nodes {r}..{min(r + per_line, run.nodes) - 1}"
             for r in range(0, run.nodes, per_line)]
    head = max(map(len, heads)) + 2
    lines = [f"One character for each node's block, in rank order, {per_line} to a line:",
             "= adds all of its block   - clamped at N: adds a part   . empty: adds nothing", ""]
    b = holder(run)
    for first, text in zip(range(0, run.nodes, per_line), heads):
        ranks = range(first, min(first + per_line, run.nodes))
        cells = "".join(marks[run.kind(r)] for r in ranks)
        lines.append(text.ljust(head) + " ".join(cells[i:i + 8] for i in range(0, len(cells), 8)))
        if b in ranks:
            at = head + (b - first) + (b - first) // 8
            where = "in" if run.kind(b) == "clamped" else "at the end of"
            note = f"N = {run.n}, {where} node {b}'s block"
            lines.append(" " * at + "^ " + note if at + 2 + len(note) <= WIDTH
                         else (note + " ^").rjust(at + 1))
    lines += ["", f"node 0 gathers the {run.nodes} sums: total {run.total}", ""]
    blocks = [f"block {a}..{z}" for a, z in zip(run.starts, run.stops)]
    kinds = max(len(k) for k in marks) + 2
    for r in range(run.nodes):
        lines.append(f"node {r}".ljust(label) + blocks[r].ljust(max(map(len, blocks)) + 2)
                     + run.kind(r).ljust(kinds) + f"sum {run.sums[r]}")
    return lines


def draw_text(run):
    """Returns the picture as plain ASCII text, at most 80 columns wide whatever N, for up to a
    few thousand nodes: a row per node with its block to scale where each block gets columns of
    its own, else a character per block."""
    label = len(f"node {run.nodes - 1}") + 2
    sum_width = max(len(str(s)) for s in run.sums)
    lines = [f"range_sum on {run.nodes} node{'s' * (run.nodes > 1)}: "
             + (f"N = {run.n}, ChunkSize = {run.chunk}" if run.n else "the total is 0, so N <= 0")]
    lines += steps_text() + [""]
    room = WIDTH - label - sum_width - 6
    chart = None
    if run.n is not None:
        chart = number_chart(run, room) or scaled_chart(run, room)
    if chart is None and (run.n is not None or (room - 1) // run.nodes < 5):
        lines += grid_text(run, label)
        lines.append(totals_line(run))
        return "\n".join(line.rstrip() for line in lines) + "\n"
    if chart is None:
        lines += ["No numbers to add: every block is empty.", ""]
        rows, ncol = ["(no numbers)"] * run.nodes, None
    else:
        notes, axis, rows, ncol = chart
        lines += notes + ["", " " * label + axis]
    # Wide enough for the total's line to end where the sums' arrows do.
    chart = max(len(rows[0]) + 1, len(f"node 0's total: {run.total} <-") - sum_width - 3 - label)
    for r, row in enumerate(rows):
        lines.append(f"node {r}".ljust(label) + row.ljust(chart)
                     + f"{run.sums[r]:>{sum_width}} --+")
    corner = label + chart + sum_width + 3
    if ncol is not None:
        mark = f"N = {run.n} ^"
        at = label + ncol + 1 - len(mark)
        lines.append((" " * at + mark if at >= 0 else " " * (label + ncol) + "^ N").ljust(corner)
                     + "|")
    lines += [f"node 0's total: {run.total} <-+".rjust(corner + 1), ""]
    blocks = [f"block {a}..{b}" for a, b in zip(run.starts, run.stops)]
    for r in range(run.nodes):
        note = {"full": "", "clamped": " (clamped)", "empty": " (empty)"}[run.kind(r)]
        lines.append(f"node {r}".ljust(label) + blocks[r].ljust(max(map(len, blocks)) + 2)
                     + f"adds {adds(run, r)}{note}")
    lines.append(totals_line(run))
    return "\n".join(line.rstrip() for line in lines) + "\n"


def caption(run, r):
    note = {"full": "adds all of it", "clamped": f"clamped at N: adds {adds(run, r)}",
            "empty": "empty: adds nothing"}[run.kind(r)]
    return f"block {run.starts[r]}..{run.stops[r]}, {note}"


def num(v):
    return f"{v:.1f}".rstrip("0").rstrip(".")


def svg_steps(y):
    """The strip of steps at height y, and its legend below: (SVG elements, width)."""
    box_w, box_h, gap = 92, 36, 14
    out = []
    for i, (name, call, meet, check) in enumerate(STEPS):
        x = 10 + i * (box_w + gap)
        if i:
            out.append(f'<line x1="{x - gap + 1}" y1="{y + box_h / 2}" x2="{x - 1}" '
                       f'y2="{y + box_h / 2}" stroke="#555" marker-end="url(#arrow)"/>')
        style = ' stroke-dasharray="4 3"' if check else ""
        out.append(f'<g class="step{" meet" * meet}{" check" * check}" data-step="{i + 1}">'
                   f'<rect x="{x}" y="{y}" width="{box_w}" height="{box_h}" rx="4" '
                   f'fill="{"#dde6f3" if meet else "#fff"}" stroke="#555"{style}/>'
                   f'<text x="{x + box_w / 2:g}" y="{y + 15}" text-anchor="middle" '
                   f'font-size="11" font-weight="bold">{name}</text>'
                   f'<text x="{x + box_w / 2:g}" y="{y + 29}" text-anchor="middle" '
                   f'font-size="10" fill="#444">{call}</text></g>')
    out.append(f'<text x="10" y="{y + box_h + 16}" font-size="11" fill="#444">Every node takes '
               "these steps in order. Shaded: a collective call, which every node must enter."
               f'</text><text x="10" y="{y + box_h + 30}" font-size="11" fill="#444">Dashed: '
               "range_sum's own checks, which a plain MPI program skips.</text>")
    return out, 10 + len(STEPS) * (box_w + gap) - gap


def draw_svg(run):
    """Returns the picture as a self-contained SVG document: the steps of the run, then a row
    for each node's block and sum, with captions for up to ROWS_UP_TO nodes; for more, a
    compact chart under the total, whose height fits a screen."""
    n, nodes, char = run.n, run.nodes, 7.2  # the width of a character of 12 px monospace
    compact = nodes > ROWS_UP_TO
    strip, strip_w = svg_steps(56)
    if compact:
        row_h = min(24, 600 / nodes)
        bar_h, top_y, label_size = max(1.5, round(row_h * 0.8, 1)), 228, 10
    else:
        row_h, bar_h, top_y, label_size = 50, 22, 180, 12
    chart_x = 70
    top = run.stops[-1] if n else 0  # the chart shows 1..top, the last block's end, past N
    small = n is not None and top <= 30 and not compact  # then a cell for each number
    chart_w = top * 30 if small else 420
    if n is not None:
        # For large N the numbers up to N and those past it get 8 px at least, however few.
        past = 30 * (top - n) if small else min(max(8, chart_w * (top - n) / top), chart_w - 8)

        def x(v):  # where number v begins
            if v <= n + 1:
                return chart_x + (v - 1) / n * (chart_w - past)
            return chart_x + chart_w - past + (v - n - 1) / (top - n) * past
    captions = [caption(run, r) for r in range(nodes)]
    if compact:
        sum_x = chart_x + chart_w + 24
        most = max(max(run.sums), 1)
        gather_x = sum_x + 160 + max(len(str(s)) for s in run.sums) * 6 + 16
        box_w = max(len(f"total {run.total}"), len(f"node 0 gathers the {nodes} sums")) * char + 20
        box_x, box_y = gather_x - box_w / 2, 138
    else:
        sum_x = chart_x + max(chart_w, max(map(len, captions)) * char) + 24
        sum_w = max(len(f"sum {s}") for s in run.sums) * char
        box_x, box_w = sum_x + sum_w + 70, max(len(f"total {run.total}"), 14) * char + 20
        box_y = top_y + nodes * row_h / 2 - 22
    title = (f"range_sum on {nodes} node{'s' * (nodes > 1)}: "
             + (f"N = {n}, ChunkSize = {run.chunk}" if n else "the total is 0, so N ≤ 0"))
    subtitle = (f"Each node adds its block; a {'grey' if compact else 'dashed'} part lies past N "
                "and is not added." if n
                else "No numbers to add: every block is empty, every sum 0.")
    width = max(box_x + box_w, len(title) * 9 + 10, len(subtitle) * char + 10, strip_w) + 10
    height = top_y + nodes * row_h + (40 if compact else 30)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{num(width)}" height="{num(height)}" '
           f'viewBox="0 0 {num(width)} {num(height)}" font-family="monospace" font-size="12" '
           f'data-nodes="{nodes}" data-total="{run.total}" data-n="{n if n else "≤ 0"}">',
           f"<title>{title}</title>",
           '<defs><marker id="arrow" viewBox="0 0 10 10" refX="9" refY="5" markerWidth="7" '
           'markerHeight="7" orient="auto"><path d="M0,0 L10,5 L0,10 z" fill="#555"/></marker>'
           "</defs>",
           f'<rect width="{num(width)}" height="{num(height)}" fill="#fff"/>',
           f'<text x="10" y="22" font-size="15" font-weight="bold">{title}</text>',
           f'<text x="10" y="44">{subtitle}</text>'] + strip
    if n is not None:  # the number line, and N on it
        for v in range(1, top + 1) if small else sorted({1, n, *run.starts}):
            if small or v == 1 or (v == n and not compact):
                out.append(f'<text x="{num((x(v) + x(v + 1)) / 2 if small else x(v))}" '
                           f'y="{top_y - 16}" text-anchor="middle" fill="#666">{v}</text>')
            if small or not compact or v in (1, n):
                out.append(f'<line x1="{num(x(v))}" y1="{top_y - 12}" x2="{num(x(v))}" '
                           f'y2="{top_y - 6}" stroke="#999"/>')
        out.append(f'<line x1="{chart_x}" y1="{top_y - 9}" x2="{num(chart_x + chart_w)}" '
                   f'y2="{top_y - 9}" stroke="#999"/>')
        at = num(x(n + 1))
        if compact:
            out.append(f'<path class="n" d="M{at},{top_y - 30} V{num(top_y + nodes * row_h)}" '
                       'stroke="#c0392b" stroke-dasharray="5 3"/>')
        else:
            out.append(f'<path class="n" d="M{at},{top_y - 30} V{top_y - 6}' + "".join(
                f" M{at},{top_y + r * row_h - 4} V{top_y + r * row_h + 26}" for r in range(nodes))
                + '" stroke="#c0392b" stroke-dasharray="5 3"/>')
        out.append(f'<text x="{at}" y="{num(height - 14)}" text-anchor="middle" '
                   f'fill="#c0392b">N = {n}</text>')
    every = 1  # the compact chart names every so many nodes, as many as the rows leave room for
    while compact and every * row_h < 12:
        every *= 2
    for r in range(nodes):
        y, colour, kind = top_y + r * row_h, COLOURS[r % len(COLOURS)], run.kind(r)
        start, stop, last = run.starts[r], run.stops[r], run.last(r)
        out.append(f'<g class="node {kind}" data-node="{r}" data-start="{start}" '
                   f'data-stop="{stop}" data-adds="{adds(run, r)}" data-sum="{run.sums[r]}">')
        out.append(f"<title>node {r}: {captions[r]}, sum {run.sums[r]}</title>")
        named = not compact or r == nodes - 1 or (r % every == 0 and nodes - 1 - r >= every)
        if named:
            out.append(f'<text x="10" y="{num(y + bar_h / 2 + label_size * 0.4)}" '
                       f'font-size="{label_size}" font-weight="bold" fill="{colour}">node {r}'
                       "</text>")
        parts = [] if n is None else [(start, last, "added"), (max(start, n + 1), stop, "past-n")]
        for first, end, part in parts:
            style = (f'fill="{colour}" fill-opacity="0.3" stroke="{colour}"' if part == "added"
                     else 'fill="#f4f4f4" stroke="#999" stroke-dasharray="4 3"')
            if compact:
                style = f'fill="{colour}"' if part == "added" else 'fill="#ccc"'
            for a, b in [(v, v) for v in range(first, end + 1)] if small else [(first, end)] * (
                    end >= first):
                out.append(f'<rect class="{part}" x="{num(x(a))}" y="{num(y)}" '
                           f'width="{num(x(b + 1) - x(a))}" height="{num(bar_h)}" {style}/>')
                if small:
                    ink = "#222" if part == "added" else "#999"
                    out.append(f'<text x="{num((x(a) + x(a + 1)) / 2)}" y="{y + 15}" '
                               f'text-anchor="middle" fill="{ink}">{a}</text>')
        if compact:
            bar = 160 * run.sums[r] / most
            out.append(f'<rect class="sum" x="{num(sum_x)}" y="{num(y)}" width="{num(bar)}" '
                       f'height="{num(bar_h)}" fill="{colour}"/>')
            if named:
                out.append(f'<text x="{num(sum_x + bar + 4)}" y="{num(y + bar_h / 2 + 4)}" '
                           f'font-size="10">{run.sums[r]}</text>')
        else:
            out.append(f'<text x="{chart_x}" y="{y + 36}" fill="#444">{captions[r]}</text>')
            out.append(f'<text x="{num(sum_x)}" y="{y + 15}">sum {run.sums[r]}</text>')
            out.append(f'<line x1="{num(sum_x + sum_w + 6)}" y1="{y + 11}" x2="{num(box_x - 2)}" '
                       f'y2="{num(box_y + 22)}" stroke="#555" marker-end="url(#arrow)"/>')
        out.append("</g>")
    if compact:  # every sum goes up to node 0, whose total heads the chart
        out.append(f'<text x="{num(sum_x)}" y="{top_y - 16}" fill="#666">the sums</text>')
        out.append(f'<path d="M{num(gather_x - 8)},{top_y} H{num(gather_x)} '
                   f'V{num(top_y + (nodes - 1) * row_h + bar_h)} H{num(gather_x - 8)} '
                   f'M{num(gather_x)},{top_y} V{num(box_y + 46)}" fill="none" stroke="#555" '
                   'marker-end="url(#arrow)"/>')
    lines = [f"node 0 gathers the {nodes} sums" if compact else "node 0 gathers",
             f"total {run.total}"]
    out.append(f'<g class="total"><rect x="{num(box_x)}" y="{num(box_y + 10)}" '
               f'width="{num(box_w)}" height="44" rx="6" fill="#fff8e1" stroke="#555"/>')
    out.append(f'<text x="{num(box_x + 10)}" y="{num(box_y + 27)}">{lines[0]}</text>')
    out.append(f'<text x="{num(box_x + 10)}" y="{num(box_y + 45)}" font-weight="bold">'
               f"{lines[1]}</text></g>")
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main(argv):
    if argv not in ([], ["--text"]):
        if argv in (["-h"], ["--help"]):
            print(__doc__, end="")
            return 0
        print("picture.py: usage: picture.py [--text] < range_sum's output", file=sys.stderr)
        return 2
    try:
        try:
            text = sys.stdin.buffer.read().decode("utf-8")
        except UnicodeDecodeError:
            raise BadInput("the input is not text (UTF-8): expected the output of range_sum")
        run = read_run(text)
    except BadInput as error:
        print(f"picture.py: {error}", file=sys.stderr)
        return 1
    picture = draw_text(run) if argv else draw_svg(run)
    sys.stdout.buffer.write(picture.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
