#!/usr/bin/env python3
"""Checks scripts/picture.py against the end-to-end model of a run.

Usage: test_picture.py PICTURE_PY CHECK_RUN_PY runs [MPIEXEC NUMPROC_FLAG PROGRAM...]
       test_picture.py PICTURE_PY CHECK_RUN_PY bad-input

runs: for each run of the table, the output that the model (check_run.model_report) says range_sum
prints is fed to the tool, in node 0's order and in a launcher's shuffled order, and both
pictures must show the model's blocks, which of them are clamped at N or empty (written out by
hand in the table), each sum, the total and N, and the run's steps in order with the collective
calls marked (the table STEPS). The text picture, in at most 80 columns: a chart row per node,
where every block has the same width, columns of its own (no column holds two blocks), a full
block no dot and an empty one dots only, and every row keeps the N column's "|" and the line
under them its "^"; or, for many nodes, a character per block ("=" full, "-" clamped, "."
empty) with "^" under the one that holds N and the total above the list of sums. The SVG, in
its nodes' data- attributes and titles, and as visible text for a few nodes; at most 1000 px
tall, the blocks in order without overlapping, every full block as wide as the others, and from
64 nodes on the total above the blocks. Both orders must give the same bytes.
With a launch (MPIEXEC NUMPROC_FLAG, then PROGRAM: range_sum, after an emulator's words where
there is one) runs also feeds the tool range_sum's real output under that launcher for a few runs
of the table (REAL_RUNS): each picture must pass the same checks and be the same bytes as the
model's, so that the tool reads what the program prints, not only what the model says it prints.
bad-input: each input of the table must get one "picture.py: " line on standard error naming
what is wrong, status 1 and nothing on standard output, in both modes.
"""

import importlib.util
import random
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

SVG = "{http://www.w3.org/2000/svg}"

# N, nodes, the clamped nodes, the empty nodes (by hand from the block rule), how the lines come.
RUNS = [
    (10, 3, {2}, set(), "plain"),  # the README's example
    (8, 4, {2}, {3}, "plain"),  # a block announced past N and left empty
    (2, 4, set(), {2, 3}, "plain"),  # more nodes than numbers; node 1 ends exactly at N
    (6, 4, set(), {3}, "plain"),  # a block ends at N, the next is empty
    (3, 8, set(), {3, 4, 5, 6, 7}, "plain"),
    (1, 1, {0}, set(), "plain"),
    (0, 3, set(), {0, 1, 2}, "plain"),  # N <= 0: ChunkSize 1, nothing to add
    (-5, 2, set(), {0, 1}, "plain"),  # my_stop below my_start
    (-2147483648, 4, set(), {0, 1, 2, 3}, "plain"),
    (2147483647, 4, {3}, set(), "plain"),  # a clamp of one number among 2^31
    (2147483647, 1, {0}, set(), "plain"),
    (6, 4, set(), {3}, "plain"),
    (100, 8, {7}, set(), "plain"),  # drawn to scale
    (56, 8, set(), {7}, "plain"),  # to scale, a block ends at N
    (2147483647, 8, {7}, set(), "plain"),  # to scale, the narrowest blocks that show a clamp
    (1000, 40, {38}, {39}, "plain"),  # many nodes
    (2147483647, 64, {63}, set(), "plain"),
    (100, 64, set(), set(range(50, 64)), "plain"),  # node 49 ends at N, 14 empty blocks
    (-5, 64, set(), set(range(64)), "plain"),
    (2147483647, 256, {255}, set(), "plain"),
    (1000, 256, set(), set(range(250, 256)), "plain"),
    (10, 3, {2}, set(), "crlf"),  # saved with Windows line ends
    (10, 3, {2}, set(), "stripped"),  # an editor took the blanks off the line ends
]


# The runs of RUNS also made for real, where a launch is given: a run per kind of block, and many
# nodes.
REAL_RUNS = [(10, 3), (8, 4), (2, 4), (0, 3), (-5, 2), (100, 8), (2147483647, 4)]


# The steps of a run in their order, and those that are collective calls (MPI_Allreduce,
# MPI_Gather, MPI_Bcast, MPI_Finalize, as doc/design.md lists range_sum's MPI calls).
STEPS = ["start-up", "agree on N", "announce", "add", "gather", "report", "verdict", "finish"]
COLLECTIVE = {"agree on N", "gather", "verdict", "finish"}
GRID_MARKS = {"full": "=", "clamped": "-", "empty": "."}


def load_model(path):
    sys.dont_write_bytecode = True  # nothing into the source tree
    spec = importlib.util.spec_from_file_location("check_run", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def launcher_order(announcements, report, seed):
    """Node 0's lines in their order, every other node's announcement anywhere among them, as a
    launcher may forward them (also after the total)."""
    rng = random.Random(seed)
    lines = [announcements[0]] + report
    for line in announcements[1:]:
        lines.insert(rng.randint(1, len(lines)), line)
    return lines


def draw(tool, data, *args):
    return subprocess.run([sys.executable, tool, *args], input=data, capture_output=True)


def lines_of(model, n, nodes):
    """The model's run as (every announcement, node 0's report from its separator on)."""
    run = model.model_report(n, nodes)
    return run.announcements, [run.separator, *run.sums, run.total]


def expected_blocks(model, n, nodes):
    run = model.model_report(n, nodes)
    bounds = [tuple(int(v) for v in re.findall(r"my_st(?:art|op) = (-?[0-9]+)", line))
              for line in run.announcements]
    sums = [int(line.split()[-1]) for line in run.sums]
    return bounds, sums, int(run.total.split()[-1])


def kinds(nodes, clamped, empty):
    return ["clamped" if r in clamped else "empty" if r in empty else "full"
            for r in range(nodes)]


def check_steps_text(lines):
    """The strip "start-up > agree on N > ...", with "~" under the collective calls alone."""
    strip = " > ".join(STEPS)
    if strip not in lines:
        return [f"no line {strip!r}"]
    at = lines.index(strip)
    marks = lines[at + 1].ljust(len(strip)) if at + 1 < len(lines) else ""
    problems, column = [], 0
    for name in STEPS:
        under = set(marks[column:column + len(name)])
        if under != ({"~"} if name in COLLECTIVE else {" "}):
            problems.append(f"under the step {name!r}: {marks[column:column + len(name)]!r}")
        column += len(name) + 3
    return problems


def check_chart_rows(lines, chart, n, nodes, kind, sums):
    """A row per node: each block's span [..] against the others and the N column."""
    problems = []
    for r in range(nodes):
        if int(chart[r][3]) != sums[r]:
            problems.append(f"chart row of node {r} shows the sum {chart[r][3]}, not {sums[r]}")
    rows = [chart[r][0] for r in range(nodes)]
    if n <= 0:
        return problems + [f"node {r}'s row draws a block, but N <= 0"
                           for r in range(nodes) if "[" in rows[r]]
    axis = lines[lines.index(rows[0]) - 1]
    col = axis.find("|")
    marker = lines[lines.index(rows[-1]) + 1]
    if col < 0 or marker[col:col + 1] != "^" or f"N = {n}" not in marker:
        problems.append(f"the N marker is not under N's column {col}: {marker!r}")
    spans = []
    for r, row in enumerate(rows):
        left = row.find("[")
        right = row.find("]", left)
        if left < 0 or right < 0:
            return problems + [f"node {r}'s row has no block: {row!r}"]
        spans.append((left, right))
        inside = row[left + 1:right]
        if row[col:col + 1] != "|":
            problems.append(f"node {r}'s row has no '|' in N's column: {row!r}")
        place = ("full" if right < col else "clamped" if left < col < right
                 else "empty" if left > col else "?")
        if place != kind[r]:
            problems.append(f"node {r}'s row is drawn {place} against N's column, not {kind[r]}")
        looks = {"full": "." not in inside,
                 "empty": "." in inside and not re.search(r"[0-9=]", inside),
                 "clamped": "." in inside and bool(re.search(r"[0-9=]", inside))}[kind[r]]
        if not looks:
            problems.append(f"node {r}'s block does not look {kind[r]}: {inside!r}")
    if len({right - left for left, right in spans}) != 1:
        problems.append(f"the blocks are not drawn alike: spans {spans}")
    if any(spans[r][1] >= spans[r + 1][0] for r in range(nodes - 1)):
        problems.append(f"two blocks share a column: spans {spans}")
    return problems


def check_grid(lines, grid, n, nodes, kind, bounds, total):
    """A character per block, in rank order, and "^" under the block that holds N."""
    problems, cells, columns = [], "", []
    for line, match in grid:
        first, last, marks = int(match[1]), int(match[2]), match[3]
        at = match.start(3)
        if first != len(cells):
            problems.append(f"the line for nodes {first}..{last} does not follow the others")
        for column, mark in enumerate(marks, at):
            if mark != " ":
                cells += mark
                columns.append((line, column))
        if len(cells) != last + 1:
            problems.append(f"the line for nodes {first}..{last} has {len(cells) - first} blocks")
    want = "".join(GRID_MARKS[k] for k in kind)
    if cells != want:
        problems.append(f"the blocks are drawn {cells!r}, expected {want!r}")
    if n > 0 and len(columns) == nodes:
        holder = next(r for r, (start, stop) in enumerate(bounds) if start <= n <= stop)
        line, column = columns[holder]
        marker = lines[lines.index(line) + 1]
        if marker[column:column + 1] != "^" or f"N = {n}" not in marker:
            problems.append(f"no '^' under node {holder}'s block, which holds N: {marker!r}")
    gathered = [i for i, line in enumerate(lines) if line.startswith("node 0 gathers")]
    if not gathered or f"total {total}" not in lines[gathered[0]] or gathered[0] > lines.index(
            grid[-1][0]) + 3:
        problems.append("the total does not follow the blocks")
    return problems


def check_text(text, n, nodes, clamped, empty, bounds, sums, total):
    problems = []
    lines = text.split("\n")
    if any(len(line) > 80 for line in lines):
        problems.append("a line is wider than 80 columns")
    if re.search(r"[^\x20-\x7e\n]", text):
        problems.append("not plain ASCII")
    problems += check_steps_text(lines)
    kind = kinds(nodes, clamped, empty)
    legend = {int(m[1]): m.groups()[1:] for m in (re.fullmatch(
        r"node ([0-9]+) +block (-?[0-9]+)\.\.(-?[0-9]+) +(?:adds (?:nothing \((empty)\)|"
        r"([0-9]+)\.\.([0-9]+)( \(clamped\))?)|(full|clamped|empty) +sum (-?[0-9]+))", line)
        for line in lines) if m}
    chart = {int(m[1]): m for m in (re.fullmatch(r"node ([0-9]+) (.*) (-?[0-9]+) --\+", line)
                                    for line in lines) if m}
    grid = [(line, m) for line in lines
            if (m := re.fullmatch(r"nodes ([0-9]+)\.\.([0-9]+) +([=.\- ]+)", line))]
    if sorted(legend) != list(range(nodes)) or (
            sorted(chart) != list(range(nodes)) and not (grid and not chart)):
        return problems + [f"legend lines for nodes {sorted(legend)}, chart rows {sorted(chart)}, "
                           f"{len(grid)} lines of blocks"]
    for r in range(nodes):
        start, stop = bounds[r]
        if grid:
            want = (str(start), str(stop), None, None, None, None, kind[r], str(sums[r]))
        else:
            want = (str(start), str(stop), "empty" if kind[r] == "empty" else None,
                    None if kind[r] == "empty" else str(start),
                    None if kind[r] == "empty" else str(min(stop, n)),
                    " (clamped)" if kind[r] == "clamped" else None, None, None)
        if legend[r] != want:
            problems.append(f"legend of node {r}: {legend[r]}, expected {want}")
    if grid:
        problems += check_grid(lines, grid, n, nodes, kind, bounds, total)
    else:
        problems += check_chart_rows(lines, chart, n, nodes, kind, sums)
    if lines[0] != f"range_sum on {nodes} node{'s' * (nodes > 1)}: " + (
            f"N = {n}, ChunkSize = {bounds[0][1]}" if n > 0 else "the total is 0, so N <= 0"):
        problems.append(f"heading: {lines[0]!r}")
    if not re.fullmatch(rf"total {total}( = 1( \+ .*)?, so N = {n}|: no numbers to add, so N <= 0)",
                        lines[-2]) or (n > 0) != ("so N = " in lines[-2]):
        problems.append(f"last line: {lines[-2]!r}")
    return problems


def check_svg(data, n, nodes, clamped, empty, bounds, sums, total):
    problems = []
    if len(data) > 8192 + 1024 * nodes:
        problems.append(f"{len(data)} bytes of SVG")
    text = data.decode("utf-8")
    if re.search(r"<script|<image|<foreignObject|<style|@import|href=|url\((?!#)", text):
        problems.append("the SVG refers to something outside itself or runs a script")
    root = ElementTree.fromstring(text)
    facts = (root.get("data-n"), root.get("data-nodes"), root.get("data-total"))
    if root.tag != SVG + "svg" or facts != (str(n) if n > 0 else "≤ 0", str(nodes), str(total)):
        problems.append(f"the picture's N, node count and total are {facts}")
    if float(root.get("height")) > 1000:
        problems.append(f"{root.get('height')} px tall: more than a screen")
    steps = [g for g in root.iter(SVG + "g") if "step" in g.get("class", "").split()]
    shown = [(next(g.iter(SVG + "text")).text, "meet" in g.get("class").split()) for g in steps]
    if shown != [(name, name in COLLECTIVE) for name in STEPS]:
        problems.append(f"the steps (name, collective) are {shown}")
    groups = [g for g in root.iter(SVG + "g") if "node" in g.get("class", "").split()]
    if [g.get("data-node") for g in groups] != [str(r) for r in range(nodes)]:
        return problems + [f"{len(groups)} node groups"]
    kind, spans, full_widths = kinds(nodes, clamped, empty), [], set()
    for r, group in enumerate(groups):
        start, stop = bounds[r]
        want = (f"node {kind[r]}", str(start), str(stop),
                "nothing" if kind[r] == "empty" else f"{start}..{min(stop, n)}", str(sums[r]))
        got = tuple(group.get(a) for a in ("class", "data-start", "data-stop", "data-adds",
                                           "data-sum"))
        if got != want:
            problems.append(f"node {r}'s group says {got}, expected {want}")
        named = [group.find(SVG + "title").text] if group.find(SVG + "title") is not None else []
        if nodes <= 8:  # few enough to be read without pointing at them
            named = [" ".join("".join(t.itertext()) for t in group.iter(SVG + "text"))]
        if not named or f"sum {sums[r]}" not in named[0] or f"{start}..{stop}" not in named[0]:
            problems.append(f"node {r}'s labels do not show its block and sum: {named!r}")
        rects = [rect for rect in group.iter(SVG + "rect")
                 if rect.get("class") in ("added", "past-n")]
        if any(float(rect.get("width")) < (4 if nodes <= 8 else 1) for rect in rects):
            problems.append(f"a part of node {r}'s block is too thin to see")
        if n > 0:
            spans.append((min(float(rect.get("x")) for rect in rects),
                          max(float(rect.get("x")) + float(rect.get("width")) for rect in rects)))
        if kind[r] == "full":
            full_widths.add(round(sum(float(rect.get("width")) for rect in rects), 1))
        parts = {rect.get("class") for rect in rects}
        drawn = set() if n <= 0 else {"full": {"added"}, "clamped": {"added", "past-n"},
                                      "empty": {"past-n"}}[kind[r]]
        if parts != drawn:
            problems.append(f"node {r}'s block is drawn as {sorted(parts)}, not {sorted(drawn)}")
    if len(full_widths) > 1:
        problems.append(f"the full blocks are drawn with different widths: {sorted(full_widths)}")
    if any(spans[r][1] > spans[r + 1][0] + 0.15 for r in range(len(spans) - 1)):
        problems.append("the blocks do not follow each other from left to right")
    totals = [g for g in root.iter(SVG + "g") if g.get("class") == "total"]
    if len(totals) != 1 or f"total {total}" not in " ".join(totals[0].itertext()):
        return problems + [f"{len(totals)} total boxes"]
    box = totals[0].find(SVG + "rect")
    blocks = [float(rect.get("y")) for g in groups for rect in g.iter(SVG + "rect")]
    if nodes >= 64 and blocks and float(box.get("y")) + float(box.get("height")) > min(blocks):
        problems.append("the total is not above the blocks")
    return problems


def check_runs(tool, model):
    failed = 0
    for n, nodes, clamped, empty, form in RUNS:
        announcements, report = lines_of(model, n, nodes)
        orders = [announcements + report, launcher_order(announcements, report, n + nodes)]
        end, strip = ("\r\n", False) if form == "crlf" else ("\n", form == "stripped")
        inputs = ["".join((line.rstrip() if strip else line) + end for line in lines).encode()
                  for lines in orders]
        facts = expected_blocks(model, n, nodes)
        problems, shown = [], ""
        for args, check in (((), check_svg), (("--text",), check_text)):
            runs = [draw(tool, data, *args) for data in inputs]
            refused = [f"status {result.returncode}: {result.stderr.decode()}" for result in runs
                       if result.returncode != 0 or result.stderr]
            if refused:
                problems += refused
                continue
            if runs[0].stdout != runs[1].stdout:
                problems.append(f"{args or 'SVG'}: another order of the lines draws otherwise")
            picture = runs[0].stdout.decode() if args else runs[0].stdout
            problems += check(picture, n, nodes, clamped, empty, *facts)
            shown = picture if args else shown
        name = f"N = {n} on {nodes} node(s), {form}"
        if problems:
            failed += 1
            print(f"FAIL {name}:\n  " + "\n  ".join(problems) + "\n" + shown)
        else:
            print(f"ok   {name}")
    return failed


def check_real_runs(tool, model, launch):
    """range_sum's own output for each run of REAL_RUNS, as its launcher passes it on, drawn as
    the model's output of that run is drawn (the table's facts, the same bytes)."""
    failed = 0
    for n, nodes in REAL_RUNS:
        _, _, clamped, empty, _ = next(run for run in RUNS if run[:2] == (n, nodes))
        command = [launch[0], launch[1], str(nodes), *launch[2:], str(n)]
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        announcements, report = lines_of(model, n, nodes)
        modelled = "".join(line + "\n" for line in announcements + report).encode()
        facts = expected_blocks(model, n, nodes)
        problems = []
        if done.returncode != 0 or done.stderr:
            problems.append(f"{' '.join(command)}: status {done.returncode}, standard error "
                            f"{done.stderr.decode(errors='replace')!r}")
        for args, check in (((), check_svg), (("--text",), check_text)):
            if problems:
                break
            real, drawn = draw(tool, done.stdout, *args), draw(tool, modelled, *args)
            if real.returncode != 0 or real.stderr:
                problems.append(f"{args or 'SVG'}: status {real.returncode}: "
                                f"{real.stderr.decode(errors='replace')}")
                continue
            if real.stdout != drawn.stdout:
                problems.append(f"{args or 'SVG'}: the real output draws otherwise than the "
                                "model's")
            picture = real.stdout.decode() if args else real.stdout
            problems += check(picture, n, nodes, clamped, empty, *facts)
        name = f"N = {n} on {nodes} node(s), range_sum's own output"
        if problems:
            failed += 1
            print(f"FAIL {name}:\n  " + "\n  ".join(problems) + "\n--- the output ---\n" +
                  done.stdout.decode(errors="replace"))
        else:
            print(f"ok   {name}")
    return failed


def check_bad_inputs(tool, model):
    announcements, report = lines_of(model, 10, 3)
    good = announcements + report
    alone = lines_of(model, 10, 1)
    twelve = lines_of(model, 12, 3)[0]
    zero = lines_of(model, 0, 3)
    swapped = report[:1] + [report[2].replace("26", "10"), report[1].replace("10", "26")]
    text = lambda lines: "".join(line + "\n" for line in lines).encode()
    # what the input is, the input, what the error line must name
    cases = [
        ("nothing", b"", "no input"),
        ("blank lines only", b"\n\n", "no input"),
        ("not range_sum's output", b"hello\n", "line 1 "),
        ("range_sum's error on standard output", b"range_sum: no argument\n", "line 1 "),
        ("not UTF-8", b"Node 0: ChunkSize = 4\xff\n", "UTF-8"),
        ("cut short before the total", text(good[:-1]), "no total"),
        ("cut short before the report", text(announcements), "no total"),
        ("a total alone", text(report[-1:]), "no node announced"),
        ("an announcement missing", text(good[:2] + good[3:]), "node 2 did not announce"),
        ("a sum missing", text(good[:5] + good[6:]), "no sum for node 1"),
        ("the last node's lines missing", text(good[:2] + good[3:6] + good[7:]), "ChunkSize = 4"),
        ("a sum of a node that did not announce", text(good + ["Node 3's numbers summed to 0 "]),
         "node 3 did not announce"),
        ("two runs' output", text(good + good), "twice"),
        ("three worlds of one node", text((alone[0] + alone[1]) * 3), "twice"),
        ("two totals", text(good + good[-1:]), "2 total lines"),
        ("a block out of place", text([good[0], good[1].replace("start = 5", "start = 6")]
                                      + good[2:]), "node 1's block 6..8"),
        ("ChunkSize differs", text(good[:2] + [good[2].replace("= 4", "= 5", 1)] + good[3:]),
         "ChunkSize = 5"),
        ("blocks of another N", text(twelve + report), "ChunkSize = 5 does not fit N = 10"),
        ("a total that no N gives", text(good[:-1] + ["Node 0: The total sum is 54"]), "54"),
        ("a negative total", text(good[:-1] + ["Node 0: The total sum is -1"]), "-1"),
        ("a partial sum altered on its way", text(good[:5] + [
            report[2].replace("26", "27")] + good[6:-1] + ["Node 0: The total sum is 56"]), "56"),
        ("two sums swapped", text(announcements + swapped + report[3:]), "node 0 sent the sum 26"),
        ("a total of 0 with blocks of N >= 1", text(announcements + zero[1]), "N >= 9"),
        ("a sum where nothing is added", text(zero[0] + [zero[1][0], zero[1][1],
                                                         zero[1][2].replace(" 0 ", " 2 ")]
                                             + zero[1][3:]), "node 1 sent the sum 2"),
        ("text after a line", text(good[:-1] + [good[-1] + " (ok)"]), "line 8 "),
        ("lines tagged by the launcher", text(["[0] " + line for line in good]), "line 1 "),
    ]
    failed = 0
    for name, data, named in cases:
        problems = []
        for args in ((), ("--text",)):
            result = draw(tool, data, *args)
            err = result.stderr.decode(errors="replace")
            if result.returncode != 1 or result.stdout or err.count("\n") != 1 or \
                    not err.startswith("picture.py: ") or named not in err:
                problems.append(f"{args or 'SVG'}: status {result.returncode}, "
                                f"{len(result.stdout)} bytes out, stderr {err!r}")
        failed += bool(problems)
        print(f"{'FAIL' if problems else 'ok  '} {name} (must name {named!r})"
              + "".join(f"\n  {p}" for p in problems))
    result = draw(tool, text(good), "--bogus")
    if result.returncode != 2 or result.stdout or result.stderr.count(b"\n") != 1:
        failed += 1
        print(f"FAIL an unknown option: status {result.returncode}, stderr {result.stderr!r}")
    return failed


def main(argv):
    tool, model, table, *launch = argv
    if (table == "runs" and 0 < len(launch) < 3) or (table != "runs" and launch):
        sys.exit(__doc__.split("\n\n")[1])
    model = load_model(model)
    if table == "runs":
        failed = check_runs(tool, model) + (check_real_runs(tool, model, launch) if launch else 0)
    else:
        failed = check_bad_inputs(tool, model)
    print(f"{failed} failed" if failed else "all passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
