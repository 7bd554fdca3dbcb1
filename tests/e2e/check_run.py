#!/usr/bin/env python3
"""Runs range_sum and holds what it printed against an independent model of the run.

Usage: check_run.py CASE_OPTIONS... -- COMMAND...
       check_run.py --table CASES --case NAME TREE_OPTIONS...

COMMAND is the whole launch line (mpiexec ... range_sum [TEXT]). The model is told the node
count and each node's argument separately, so that a launcher that starts the wrong number of
processes, or a binary that does not see its world, shows up as a mismatch. Whatever the
outcome, no process that the command started may outlive it.

The second form runs one row of the end-to-end table (tests/e2e/cases.txt): its launch line is
made from the row and from the build tree's programs and launcher, given by TREE_OPTIONS
(--mpiexec, --program, --plain, --preload, ...; see tree_options()).

Case options, in a table row written without the leading "--":
  --nodes P               the number of nodes the run has
  --arg TEXT | --groups COUNT[:TEXT],...
                          every node's argument (none without --arg), or each group's of an
                          MPMD launch in rank order (none where there is no ":TEXT")
  --expect KIND[=PARAM]   what the run must show (EXPECTATIONS below; by default a good run, or
                          a refusal where the model refuses the arguments)
  --alter RANK:DELTA      node RANK's partial sum had DELTA added on its way to node 0
  --line TEXT             (repeatable) a line of ours that the run must write (--expect failure);
  --line-like REGEX       the same, for a line that the regular expression matches
  --or-stopped            a node may say a signal stopped it in place of the expected line
  --all-speak             every node that is still alive says its line (deadline, interrupt)
  --send SIGNAL           SIGNAL goes to the launcher (the command's own process) once every
                          node has announced its block and every node that the fault library
                          pauses has said so on standard error ("kill_rank: rank R pauses at
                          MOMENT", no line of ours) (--after total: once the total is out);
                          the launcher and everything it started must then end within
                          --gone-within seconds, also on the network namespaces of --hosts
  --timeout S, --runs K, --gone-within S, --hosts NAME,..., --launcher-line REGEX,
  --glued-lines, --mpmd-line, --program NAME, --plain COMMAND-WORD...

Under MPICH's hydra (the launch line names mpiexec.hydra) a failed run's status must be one
that a node's own line names (4 for "gave up", 128 + n for "stopped by" or "crashed with"
signal n, 5 for an early exit, 3 for a wrong sum), never 0 and never an OR of two of them:
range_sum tells hydra its status rather than leave it to hydra's accounting.
"""

import argparse
import atexit
import collections
import dataclasses
import glob
import os
import re
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
# The host that a run on this machine's own launcher runs its nodes on.
HOST = socket.gethostname()


def node_name(rank, host=HOST):
    """A node as range_sum's lines name it."""
    return f"node {rank} (host {host})"

# atoi's rules, written from the C standard's description rather than from our parser.
ATOI = re.compile(r"[ \t\n\v\f\r]*([+-]?[0-9]+)?")


def model_bound(text):
    """Returns N for the argument text, or None when the run must be refused."""
    if text is None:
        return None
    digits = ATOI.match(text).group(1)
    value = int(digits) if digits else 0
    return value if INT32_MIN <= value <= INT32_MAX else None


def model_reading(text):
    """What one node makes of its argument text (None: no argument), as a comparable triple
    (order, value, description): the nodes are compared by order, which puts every accepted N
    below an out-of-range one and that below a missing argument."""
    if text is None:
        return (2, 0, "no argument")
    n = model_bound(text)
    if n is None:
        return (1, 0, "an N out of range")
    return (0, n, f"N = {n}")


# What the options are, as range_sum --help lists them; the kinds of trouble with them, worst
# first, in the order that a run's refusal names them.
VALUED_OPTIONS = ("--timeout", "--report", "--name")
FLAG_OPTIONS = ("--help", "--version", "--hosts", "--pairs")
TROUBLES = ("unknown", "takes no value", "needs a value", "bad timeout", "unwritable report")


def model_command_line(words):
    """One node's words after the program's name, read by GNU's conventions as range_sum's
    documentation gives them: an option is "--" and a letter, anywhere before "--"; N is the
    first operand. Returns a dict: n (N's text or None), timeout (seconds or None), report (FILE
    or None), hosts, pairs, help, version, trouble (a TROUBLES entry or None) and what it is
    with."""
    line = {"n": None, "timeout": None, "report": None, "name": None, "hosts": False,
            "pairs": False, "help": False, "version": False, "trouble": None, "with": None}

    def trouble(kind, text):
        if line["trouble"] is None:
            line["trouble"], line["with"] = kind, text

    ended, at = False, 0
    while at < len(words):
        word = words[at]
        at += 1
        if ended or not re.match(r"--[A-Za-z]", word):
            if word == "--" and not ended:
                ended = True
            elif line["n"] is None:
                line["n"] = word
            continue
        name, equals, value = word.partition("=")
        if name in VALUED_OPTIONS:
            if not equals:
                if at >= len(words):
                    trouble("needs a value", name)
                    continue
                value, at = words[at], at + 1
            if name in ("--report", "--name") and not value:
                trouble("needs a value", name)
            elif name in ("--report", "--name"):
                line[name[2:]] = value
            elif re.fullmatch(r"[0-9]+", value) and int(value) <= 2147483647:
                line["timeout"] = int(value)
            else:
                trouble("bad timeout", value)
        elif name in FLAG_OPTIONS:
            if equals:
                trouble("takes no value", name)
            line[name[2:]] = True
        else:
            trouble("unknown", name)
    return line


def model_options(line):
    """The options every node must share, as a node describes them, and the order in which the
    refusal of nodes given different ones names them: by --timeout, then --help, --version,
    --pairs, --report, and --hosts."""
    words = ([f"--timeout={line['timeout']}"] if line["timeout"] is not None else []) + \
        (["--report"] if line["report"] is not None else []) + \
        (["--hosts"] if line["hosts"] else []) + (["--pairs"] if line["pairs"] else []) + \
        (["--help"] if line["help"] else []) + (["--version"] if line["version"] else [])
    order = ((line["timeout"] + 1) if line["timeout"] is not None else 0, line["help"],
             line["version"], line["pairs"], line["report"] is not None, line["hosts"])
    return order, " ".join(words) or "no options"


def model_refusal(lines):
    """Node 0's refusal of what the nodes read, in the order range_sum's documentation gives,
    or None where the run goes on: the worst trouble with a node's options; nodes that differ in
    --help or --version (which need no N: where all were given the same, N is not looked at);
    nodes that read different N; a refused N; nodes given different options."""
    texts = [line["n"] for line in lines]
    about = {(line["help"], line["version"]) for line in lines}
    if trouble := model_trouble_line(lines):
        return trouble
    if len(about) > 1:
        return model_options_disagreement(lines)
    if about != {(False, False)}:
        return model_options_disagreement(lines)
    if disagreement := model_disagreement(texts):
        return disagreement
    if model_bound(texts[0]) is None:
        return "an N refused"
    return model_options_disagreement(lines)


def model_trouble_line(lines):
    """Node 0's refusal of the worst trouble with any node's options (the lowest rank with it),
    or None."""
    found = [(TROUBLES.index(line["trouble"]), rank) for rank, line in enumerate(lines)
             if line["trouble"] is not None]
    if not found:
        return None
    _, rank = min(found)
    kind, text = lines[rank]["trouble"], lines[rank]["with"]
    said = f"range_sum: {node_name(0)}: "
    if kind == "bad timeout":
        range_text = "a whole number of seconds from 0 to 2147483647 (0 for no deadline)"
        return said + (f"--timeout must be {range_text}, not '{text[:40]}'" if rank == 0 else
                       f"--timeout on {node_name(rank)} is not {range_text}")
    if rank != 0:
        return said + f"{node_name(rank)} was given an option that is refused; see range_sum --help"
    what = {"unknown": "is not an option", "takes no value": "takes no value",
            "needs a value": "needs a value"}[kind]
    return said + f"'{text[:40]}' {what}; see range_sum --help"


def model_options_disagreement(lines):
    """Node 0's refusal of nodes given different options, or None: the first node with the
    fewest and the first with the most, by model_options's order."""
    readings = [model_options(line) for line in lines]
    low, high = min(r[0] for r in readings), max(r[0] for r in readings)
    if low == high:
        return None
    first = lambda order: next(rank for rank, r in enumerate(readings) if r[0] == order)
    return (f"range_sum: {node_name(0)}: the nodes were given different options: "
            f"{node_name(first(low))} has {readings[first(low)][1]}, {node_name(first(high))} "
            f"has {readings[first(high)][1]}; every node must be started with the same options")


def model_disagreement(texts):
    """Returns node 0's error line when the nodes' arguments differ, else None: it names the
    smallest and the largest reading and the first node with each."""
    readings = [model_reading(t) for t in texts]
    low, high = min(readings), max(readings)
    if low == high:
        return None
    return (f"range_sum: {node_name(0)}: the nodes were given different arguments: "
            f"{node_name(readings.index(low))} has {low[2]}, {node_name(readings.index(high))} "
            f"has {high[2]}; every node must be started with the same N")


@dataclasses.dataclass
class Report:
    """The lines of a good run: every node's announcement, and node 0's report, by name."""
    announcements: list
    separator: str
    sums: list  # node 0's line for each node's partial sum, in rank order
    total: str

    def node0(self):
        """Node 0's lines in the order it prints them."""
        return [self.announcements[0], self.separator, *self.sums, self.total]

    def lines(self):
        return self.announcements + [self.separator, *self.sums, self.total]


def wrap64(value):
    """A 64-bit signed integer, as a sum travels between the nodes."""
    return (value + 2**63) % 2**64 - 2**63


def model_report(n, nodes, alter=None):
    """The lines of a run of bound n on `nodes` nodes; with alter (rank, delta), that node's sum
    as node 0 received it once delta was added on the way."""
    quotient = abs(n) // nodes * (1 if n >= 0 else -1)  # truncated toward zero
    chunk = quotient + 1
    announcements, sums = [], []
    for rank in range(nodes):
        start, stop = rank * chunk + 1, (rank + 1) * chunk
        last = min(stop, n)
        announcements.append(
            f"Node {rank}: ChunkSize = {chunk}, my_start = {start}, my_stop = {stop}")
        sums.append((start + last) * (last - start + 1) // 2 if last >= start else 0)
    assert sum(sums) == (n * (n + 1) // 2 if n > 0 else 0)
    if alter is not None:
        sums[alter[0]] = wrap64(sums[alter[0]] + alter[1])
    return Report(announcements, "",
                  [f"Node {rank}'s numbers summed to {s} " for rank, s in enumerate(sums)],
                  f"Node 0: The total sum is {wrap64(sum(sums))}")


def model_sum(n, nodes, rank):
    """The sum of node `rank`'s block, by the closed formula over its clamped block."""
    chunk = abs(n) // nodes * (1 if n >= 0 else -1) + 1
    start, last = rank * chunk + 1, min((rank + 1) * chunk, n)
    return (start + last) * (last - start + 1) // 2 if last >= start else 0


# --- Running a command, and what it leaves behind ---

def session_processes(session):
    """Returns {pid: state letter} of the processes in the given session."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == session:  # fields: state, ppid, pgrp, session, ...
            found[int(entry)] = fields[0]
    return found


def alive_in_session(session):
    """Returns (pid, name) for every process of the session that still runs."""
    found = []
    for pid, state in session_processes(session).items():
        if state in "ZX":
            continue
        try:
            with open(f"/proc/{pid}/comm") as comm:
                found.append((pid, comm.read().strip()))
        except OSError:
            continue
    return found


def kill_session(session):
    """Kills every process of the session, whatever process group it has moved to (launchers
    give their daemons groups of their own), until none is left."""
    for _ in range(50):
        alive = alive_in_session(session)
        if not alive:
            return
        for pid, _name in alive:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.1)


def remove_session_folders(pid):
    """Removes what a launcher of PID left in the temporary folder once it is gone (killed, or
    crashed as Open MPI 5's does on an MPMD line): its session folder is named after its PID,
    and a later launcher that gets the same PID refuses to start beside it (PRRTE's prte_init:
    PMIX_ERR_EXISTS), which PIDs that wrap at 32768 make likely in a long suite."""
    tmp = tempfile.gettempdir()
    for folder in glob.glob(f"{tmp}/prterun.*.{pid}.*") + glob.glob(f"{tmp}/ompi.*/pid.{pid}"):
        shutil.rmtree(folder, ignore_errors=True)


def named(processes):
    return ", ".join(f"{pid} ({name})" for pid, name in processes)


def processes_in_hosts(hosts):
    """Returns (pid, "name on HOST") for every process in the given network namespaces."""
    found = []
    for host in hosts:
        listed = subprocess.run(["ip", "netns", "pids", host], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True).stdout.split()
        for pid in listed:
            try:
                with open(f"/proc/{pid}/comm") as comm:
                    found.append((int(pid), f"{comm.read().strip()} on {host}"))
            except OSError:
                continue
    return found


@dataclasses.dataclass
class Result:
    """One run: status None when it was killed at the timeout (or outlived the signal's
    `within`); at_timeout lists what still ran then, left what still ran a few seconds after
    the command ended; problems are the runner's own findings."""
    status: object
    out: str = ""
    err: str = ""
    at_timeout: list = dataclasses.field(default_factory=list)
    left: list = dataclasses.field(default_factory=list)
    took: float = 0.0
    problems: list = dataclasses.field(default_factory=list)
    began: float = dataclasses.field(default_factory=time.time)  # the wall clock at its start
    launcher: str = ""  # the launcher's process name, where a signal was sent to it


def full_pipe():
    """Returns the two ends of a pipe whose buffer is full: a write to it blocks until someone
    reads, and nobody will."""
    reader, writer = os.pipe()
    os.set_blocking(writer, False)
    try:
        while True:
            os.write(writer, b"\0" * 65536)
    except BlockingIOError:
        pass
    os.set_blocking(writer, True)
    return reader, writer


def run(command, timeout, full_output=False):
    """Runs command in a session of its own, so that a hung launcher and its children all die;
    with full_output its standard output and error are one pipe that is full and never read.
    Every process of the session is killed in the end."""
    started, began = time.monotonic(), time.time()
    if full_output:
        reader, writer = full_pipe()
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=writer, stderr=writer,
                                start_new_session=True)
        os.close(writer)
    else:
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)
    try:
        if full_output:
            proc.wait(timeout=timeout)
            out, err = b"", b""
        else:
            out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        alive = alive_in_session(proc.pid)
        kill_session(proc.pid)
        remove_session_folders(proc.pid)
        out, err = b"", b""
        if full_output:
            proc.wait()
        else:
            try:
                out, err = proc.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                # Something that left the session still holds the output open.
                proc.stdout.close()
                proc.stderr.close()
                proc.wait()
                err = b"(the output was still held open by a process outside the run)\n"
        if full_output:
            os.close(reader)
        return Result(None, out.decode(errors="replace"), err.decode(errors="replace"), alive,
                      [], time.monotonic() - started, began=began)
    took = time.monotonic() - started
    if full_output:
        os.close(reader)
    # A launcher may return while its children are still on their way out; give them a moment.
    deadline = time.monotonic() + 5
    left = alive_in_session(proc.pid)
    while left and time.monotonic() < deadline:
        time.sleep(0.1)
        left = alive_in_session(proc.pid)
    kill_session(proc.pid)
    remove_session_folders(proc.pid)
    return Result(proc.returncode, out.decode(errors="replace"), err.decode(errors="replace"),
                  [], left, took, began=began)


# What the fault library says on standard error as a rank's PAUSE begins: not a line of ours.
PAUSE_MARKER = re.compile(r"kill_rank: rank ([0-9]+) pauses at ([a-z]+)")


def drop_pause_markers(err):
    """Standard error without the fault library's pause markers."""
    return "".join(line for line in err.splitlines(keepends=True)
                   if not PAUSE_MARKER.fullmatch(line.rstrip("\n")))


def run_interrupted(command, timeout, signum, nodes, within, hosts, marker=None, paused=0):
    """Runs command in a session of its own, sends signum to its process once `nodes` blocks are
    announced and `paused` ranks have said that their pause began (or once a line starts with
    `marker`), and watches the run end: status None when the launcher outlived `within` seconds
    after the signal. Every process of the session is killed in the end."""
    # What ran on the hosts before (their sshd, say) is not the run's.
    before = {pid for pid, _ in processes_in_hosts(hosts)}
    began = time.time()
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)
    out, err, announced = [], [], threading.Event()
    seen, pausing, lock = [0], set(), threading.Lock()

    def counted():
        if seen[0] >= nodes and len(pausing) >= paused:
            announced.set()

    def read_out():
        for line in proc.stdout:
            out.append(line)
            if marker is not None:
                if line.startswith(marker):
                    announced.set()
            elif line.startswith(b"Node ") and b": ChunkSize = " in line:
                with lock:
                    seen[0] += 1
                    counted()

    def read_err():
        for line in proc.stderr:
            err.append(line)
            m = PAUSE_MARKER.fullmatch(line.decode(errors="replace").rstrip("\n"))
            if m and marker is None:
                with lock:
                    pausing.add(m.group(1))
                    counted()

    readers = [threading.Thread(target=f, daemon=True) for f in (read_out, read_err)]
    for reader in readers:
        reader.start()
    problems = []
    if nodes == 0 and paused == 0 and marker is None:
        announced.set()
    if not announced.wait(timeout):
        problems.append(f"not every node announced its block (and reached its pause) within "
                        f"{timeout} s")
    try:
        with open(f"/proc/{proc.pid}/comm") as comm:
            launcher = comm.read().strip()
    except OSError:
        launcher = "(gone)"
    name = signal.Signals(signum).name
    sent = time.monotonic()
    try:
        os.kill(proc.pid, signum)
    except ProcessLookupError:
        pass
    try:
        status = proc.wait(timeout=within)
        ended = f"ended {time.monotonic() - sent:.1f} s after it"
    except subprocess.TimeoutExpired:
        status, ended = None, "did not end"
        problems.append(f"the launcher ({launcher}) still ran {within} s after {name}")
    started = lambda: [p for p in processes_in_hosts(hosts) if p[0] not in before]
    left = alive_in_session(proc.pid) + started()
    while left and time.monotonic() < sent + within:
        time.sleep(0.2)
        left = alive_in_session(proc.pid) + started()
    if left:
        problems.append(f"still running {within} s after {name}: " + named(left))
    gone = time.monotonic() - sent
    kill_session(proc.pid)
    proc.wait()
    remove_session_folders(proc.pid)
    for reader in readers:
        reader.join(timeout=10)
    print(f"{name} to the launcher ({launcher}): exit status {status}, {ended}; every process "
          f"gone after {gone:.1f} s")
    return Result(status, b"".join(out).decode(errors="replace"),
                  b"".join(err).decode(errors="replace"), took=time.time() - began,
                  problems=problems, launcher=launcher, began=began)


LOOP_PASSES = 3


def run_loop(command, marker, timeout):
    """Runs `command` LOOP_PASSES times in a bash loop in a session of its own, sends SIGINT to
    the loop's process group, as a terminal's Ctrl-C does, once the first pass has printed
    `marker`; the result's `took` holds the passes begun."""
    script = f'for pass in $(seq {LOOP_PASSES}); do echo "pass $pass" >&2; "$@"; done'
    loop = subprocess.Popen(["bash", "-c", script, "loop"] + command, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    deadline = time.monotonic() + timeout
    for line in loop.stdout:
        if marker in line or time.monotonic() > deadline:
            break
    os.killpg(loop.pid, signal.SIGINT)
    try:
        out, err = loop.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(loop.pid, signal.SIGKILL)
        out, err = loop.communicate()
    err = err.decode(errors="replace")
    passes = sum(1 for line in err.splitlines() if line.startswith("pass "))
    return Result(loop.returncode, out.decode(errors="replace"), err, took=passes)


# How a test that cannot do its work here says so, before it exits with CTest's skip status (77):
# a prerequisite missing ("skipped: ", which test.sh installs, so as root it fails the suite), or
# a fault of the platform that no install mends, which test.sh lists and lets pass.
SKIPPED_PLATFORM = "skipped (platform): "


def mpmd_crash(launcher):
    """Returns why an MPMD case cannot run where the launcher crashes on any MPMD line, else
    None."""
    probe = [launcher, "-n", "1", "true", ":", "-n", "1", "true"]
    if run(probe, 60).status not in (-signal.SIGSEGV, 128 + signal.SIGSEGV):
        return None
    version = subprocess.run([launcher, "--version"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             timeout=60).stdout.strip().splitlines()
    name = version[0] if version else launcher
    return (f"{SKIPPED_PLATFORM}this launcher ({name}) crashes on every MPMD line, as "
            f"`{' '.join(probe)}` shows (SIGSEGV; a known fault of Open MPI 5's launcher where "
            "it is built against an external PMIx, as in Debian 13). The same nodes' arguments "
            "are tested through one command line per node (the by-rank cases).")


# --- Reading what the run said ---

# A node that a signal stopped (by the launcher's number before it joined MPI's world), and one
# that crashed.
NODE = r"node ([0-9]+) \(host ([^)]*)\)"
STOPPED = re.compile(rf"range_sum: {NODE} stopped by (SIG[A-Z0-9]+)")
CRASHED = re.compile(rf"range_sum: {NODE} crashed with (SIG[A-Z]+)")
GAVE_UP = re.compile(rf"range_sum: {NODE} gave up after ([0-9]+) s(, (?:waiting|announcing) .*)?")
# What node 0 says of the pairs that --pairs found broken, and what a node that heard no verdict
# says.
PAIRS_SAID = re.compile(
    rf"range_sum: {NODE}: (nodes [0-9]+ \(host [^)]*\) and [0-9]+ \(host [^)]*\) could not "
    r"exchange a message within [0-9]+ s(, nor could [0-9]+ more pairs? of .*)?|host \S+, where "
    r"node [0-9]+ (and [0-9]+ more run|runs), could not exchange a message with any of the other "
    r"[0-9]+ hosts within [0-9]+ s|node [0-9]+( and [0-9]+ more nodes?)? did not tell node 0 where "
    r"(it runs|they run) within [0-9]+ s, so no pair with (it|them) was tested|"
    rf"{NODE}( and [0-9]+ more nodes?)? did not tell node 0 what (its|their) pairs came to within "
    r"[0-9]+ s, so they are not known)")
NO_PAIRS_WORD = re.compile(
    rf"range_sum: {NODE} had no word from node 0 on the check of every pair within [0-9]+ s")
CRASH_SIGNALS = ("SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGABRT")


def our_error_lines(err):
    return [line for line in err.splitlines() if line.startswith("range_sum: ")]


def launcher_program(command):
    """The name of the program that the command's launcher is, its links followed (orterun for
    Open MPI 4's mpiexec, mpiexec.hydra for MPICH's, srun), or None where the command starts
    range_sum itself."""
    for word in command:
        path = word if "/" in word else shutil.which(word)
        if path is None or not os.path.isfile(path):
            continue
        name = os.path.basename(os.path.realpath(path))
        if name.startswith(("mpiexec", "mpirun", "orterun", "prterun", "srun")):
            return name
    return None


def launcher_of(command):
    """Returns "hydra" when the command starts its nodes with MPICH's mpiexec, "other" for
    another launcher, None when it starts range_sum itself."""
    name = launcher_program(command)
    return None if name is None else "hydra" if name.startswith("mpiexec.hydra") else "other"


def launcher_own_statuses(case):
    """The statuses that a launcher reports of its own for a run that its nodes ended with
    range_sum's (doc/guide.md's table of the launchers' statuses): srun's 137 and 143 and Open MPI
    5's PMIx 14 under it; Open MPI 5's launcher across hosts 14. Open MPI 4's mpiexec and MPICH's
    on one host pass the nodes' own status on, and a node run by hand has no launcher: none."""
    name = launcher_program(case.command)
    if name == "srun":
        return {137, 143, 14}
    if name not in (None, "orterun") and not name.startswith("mpiexec.hydra") and \
            case.options.remote_hosts:
        return {14}
    return set()


def launcher_may_wait(case):
    """Whether the launcher may be left waiting once every node has ended (so that the check
    kills it, and no status is reported): one that waits on a host cut off, or srun on a stopped
    task until the job's time limit."""
    return case.options.remote_hosts or launcher_program(case.command) == "srun"


# A node that its MPI library ended with an error code of its own once a peer had failed: Open MPI
# 5's under srun (PMIx) ends the survivors with _exit(14).
ENDED_BY_LIBRARY = re.compile(rf"range_sum: {NODE} ended before its run was complete: something "
                              r"called _?exit\([1-9][0-9]*\)")


def ended_by_launcher(case, line):
    """Whether `line` is that of a node that the launcher, or its MPI library, ended once the run
    had failed: Open MPI's mpiexec and srun send the remaining nodes SIGTERM (hydra SIGKILL, which
    says nothing), and a library may end them with an error code of its own. A node run by hand
    has no launcher to end it."""
    if launcher_of(case.command) is None:
        return False
    m = STOPPED.fullmatch(line)
    return bool(m) and m.group(3) == "SIGTERM" or bool(ENDED_BY_LIBRARY.fullmatch(line))


def fault_cue(command):
    """What the command's fault library was told (RANGE_SUM_KILL_RANK, _AT, _SIGNAL, as in
    tests/death/kill_rank.cpp) as a dict of those without their prefix; empty without a fault."""
    cue = {}
    for word in command:
        key, sep, value = word.partition("=")
        if sep and key in ("RANGE_SUM_KILL_RANK", "RANGE_SUM_KILL_AT", "RANGE_SUM_KILL_SIGNAL"):
            cue[key.removeprefix("RANGE_SUM_KILL_").lower()] = value
    if cue:
        cue.setdefault("signal", "KILL")
    return cue


def cued_crash(case):
    """(the ranks, the signal) of a crash that the fault library was cued to make (ABORT, CRASH,
    or a crash signal's name), or None."""
    how = fault_cue(case.command).get("signal", "")
    name = {"ABORT": "SIGABRT", "CRASH": "SIGSEGV"}.get(how, "SIG" + how)
    return (cued_ranks(case), name) if name in CRASH_SIGNALS else None


def cued_ranks(case):
    """The nodes that the fault library acts on, by rank: every node for "all"."""
    rank = fault_cue(case.command).get("rank")
    if rank is None:
        return []
    if rank == "all":
        return list(range(case.nodes))
    return [int(r) for r in rank.split(",") if r.strip().isdigit()]


def named_statuses(lines):
    """The exit statuses that these lines of ours say their nodes ended with."""
    statuses = set()
    for line in lines:
        if m := STOPPED.fullmatch(line) or CRASHED.fullmatch(line):
            statuses.add(128 + signal.Signals[m.group(3)])
        elif GAVE_UP.fullmatch(line):
            statuses.add(4)
        elif " ended before its run was complete: " in line:
            statuses.add(5)
        elif re.fullmatch(rf"range_sum: {NODE}: {NODE} sent -?[0-9]+, expected -?[0-9]+", line) \
                or re.match(rf"range_sum: {NODE}: the launcher started ", line):
            statuses.add(3)
        elif PAIRS_SAID.fullmatch(line) or NO_PAIRS_WORD.fullmatch(line):
            statuses.add(7)
        elif " could not " in line:
            statuses.add(1)
    return statuses


def find_glued_line(lines, expected, known=None):
    """Returns (index of a glued line, the fragment before it, the line it was glued to, index of
    the fragment's rest) for the first line that mend_glued_lines may mend, else None."""
    excess = collections.Counter(lines) - collections.Counter(expected)
    missing = collections.Counter(expected) - collections.Counter(lines)
    for at, line in enumerate(lines):
        if line not in excess:
            continue
        for cut in range(1, len(line)):
            fragment, other = line[:cut], line[cut:]
            if other not in missing:
                continue
            for rest in range(at + 1, len(lines)):
                joined = fragment + lines[rest]
                if lines[rest] in excess and (missing[joined] > (joined == other) or (
                        known is not None and known(joined) and not known(lines[rest]))):
                    return at, fragment, other, rest
    return None


def mend_glued_lines(lines, expected, known=None):
    """Undoes the one way a launcher with PMIx's forwarding fault mixes its nodes' lines: when a
    read of one node's output ends within a line, that fragment is put before the next output of
    any node, and the rest of the line follows on its own, so "Node 176" + "Node 235: ChunkSize
    = ..." and later "'s numbers summed to ...". Returns (the lines, each such line split back
    and its rest joined to it again at the rest's place, the glued lines as printed). A line is
    mended only where both halves and the line it was glued to are lines the model expects and
    the output lacks, or where the halves make a line that `known` (a test of a line's form, for
    lines the model does not give word for word, as --hosts's) accepts and the rest alone is not;
    anything else stays as printed, for the checks to find."""
    lines = list(lines)
    glued = []
    while (found := find_glued_line(lines, expected, known)) is not None:
        at, fragment, other, rest = found
        glued.append(lines[at])
        lines[at], lines[rest] = other, fragment + lines[rest]
    return lines, glued


def drop_launcher_lines(err, patterns):
    """Returns standard error without the lines that match one of the patterns, noting them."""
    kept, dropped = [], []
    for line in err.splitlines(keepends=True):
        known = any(re.fullmatch(p, line.rstrip("\n")) for p in patterns)
        (dropped if known else kept).append(line)
    if dropped:
        print(f"note: the launcher's own known lines on standard error, left out: {len(dropped)}, "
              f"such as {dropped[0].rstrip()}")
    return "".join(kept)


# --- The checks: each takes the case and the result, and returns the problems found ---

@dataclasses.dataclass
class Case:
    nodes: int
    lines: list  # each node's command line as model_command_line reads it, in rank order
    kind: str  # a key of EXPECTATIONS
    param: object
    options: argparse.Namespace
    command: list
    planted_state: object = None  # what --plant put at FILE, as plant_state saw it

    @property
    def texts(self):
        """Each node's N text in rank order; None where it has none."""
        return [line["n"] for line in self.lines]

    @property
    def n(self):
        return model_bound(self.texts[0])


# A CPU list as Linux writes one ("0-3,8,10-11"), "none", or one cut short with "..." (after
# any prefix of a list); the nodes of a host line are apart by ", ", the list's own items by ",".
CPU_LIST = (r"(?:none|[0-9]+(?:-[0-9]+)?(?:,[0-9]+(?:-[0-9]+)?)*|"
            r"(?:[0-9]+(?:-[0-9]+)?,)*(?:[0-9]+(?:-[0-9]*)?)?\.\.\.)")
HOST_NODE = rf"node [0-9]+ \(CPUs {CPU_LIST}(?:, local rank [0-9]+)?\)"
HOST_LINE = re.compile(rf"Host (\S+): ({HOST_NODE}(?:, {HOST_NODE})*)")
SLOWEST_LINE = re.compile(r"The slowest start-up: host (\S+), node ([0-9]+), ([0-9.]+) s "
                          r"\(the fastest ([0-9.]+) s\)")
SLOWEST_PAIR = re.compile(r"The slowest pair: node ([0-9]+) \(host (\S+)\) and node ([0-9]+) "
                          r"\(host (\S+)\), a round trip of [0-9]+\.[0-9]{3} ms \(the median of 3\)")


def check_host_lines(case, lines):
    """--hosts's lines after the report: a line per host naming its nodes, every node once and
    on its own host (all on this machine, for a launch of this machine's own), then the slowest
    start-up, one of them, no faster than the fastest; with --pairs then the slowest pair, two
    of the run's nodes on the hosts that the host lines give them, of two hosts where there are
    two."""
    problems, seen, host_of = [], [], {}
    if case.lines[0]["pairs"]:
        pair = SLOWEST_PAIR.fullmatch(lines[-1]) if lines else None
        lines = lines[:-1]
        if pair is None:
            problems.append(f"the last line is not the slowest pair's: {lines[-1:]}")
    for line in lines[:-1]:
        m = HOST_LINE.fullmatch(line)
        if m is None:
            problems.append(f"not a host line: {line!r}")
            continue
        ranks = [int(r) for r in re.findall(r"node ([0-9]+) ", m.group(2))]
        seen += ranks
        host_of.update((rank, m.group(1)) for rank in ranks)
        if not case.options.remote_hosts and m.group(1) != HOST:
            problems.append(f"a host line names {m.group(1)}, not this machine, {HOST}")
    if sorted(seen) != list(range(case.nodes)):
        problems.append(f"the host lines name the nodes {sorted(seen)}")
    m = SLOWEST_LINE.fullmatch(lines[-1]) if lines else None
    if m is None or int(m.group(2)) >= case.nodes or float(m.group(3)) < float(m.group(4)):
        problems.append(f"the last line is not the slowest start-up's: {lines[-1:]}")
    if case.lines[0]["pairs"] and pair is not None:
        a, b = int(pair.group(1)), int(pair.group(3))
        if (host_of.get(a), host_of.get(b)) != (pair.group(2), pair.group(4)) or a == b:
            problems.append(f"the slowest pair does not name two nodes on their hosts: {pair[0]}")
        elif len(set(host_of.values())) > 1 and pair.group(2) == pair.group(4):
            problems.append(f"the slowest pair is of one host's nodes, where there are more "
                            f"hosts: {pair[0]}")
    return problems


def check_good(case, result, alter=None, failed_with=None):
    """A good run (or one whose sum was altered on its way): every line of the model as a
    multiset, node 0's in order, nothing else on standard error, status 0 (3 when altered).
    With --hosts, node 0's host lines follow its report (check_host_lines). A run whose output
    is whole but which fails after it (a misplaced node, 6; a report that could not be written,
    1) ends with `failed_with` and its one line, which --line-like gives."""
    problems = []
    out_lines = result.out.split("\n")
    if out_lines[-1] != "":
        problems.append("standard output does not end with a newline")
    out_lines = out_lines[:-1]
    model = model_report(case.n, case.nodes, alter)
    if case.options.glued_lines:
        known = None
        if case.lines[0]["hosts"]:
            def known(line):
                return bool(HOST_LINE.fullmatch(line) or SLOWEST_LINE.fullmatch(line) or
                            SLOWEST_PAIR.fullmatch(line))
        out_lines, glued = mend_glued_lines(out_lines, model.lines(), known)
        if glued:
            print(f"note: the launcher glued part of a line to the start of another node's line "
                  f"{len(glued)} times, the rest of it printed as a line of its own (PMIx's "
                  "output forwarding before openpmix/openpmix#3859, as in Debian 13); mended "
                  f"before the checks, such as {glued[0]!r}")
    if case.lines[0]["hosts"]:
        after = [line for line in out_lines
                 if line.startswith(("Host ", "The slowest start-up: ", "The slowest pair: "))]
        problems += check_host_lines(case, after)
        total_at = next((at for at, line in enumerate(out_lines) if line.startswith(
            "Node 0: The total sum is ")), len(out_lines))
        if any(out_lines.index(line) < total_at for line in after):
            problems.append("a host line comes before the total")
        out_lines = [line for line in out_lines if line not in after]
    if case.nodes > 1 and out_lines.count(model_report(case.n, 1).total) == case.nodes:
        problems.append(f"{case.nodes} processes each ran as node 0 of a world of one: the "
                        "launcher does not belong to the MPI that the program was built with")
    if collections.Counter(out_lines) != collections.Counter(model.lines()):
        problems.append("the lines printed are not the expected multiset")
    others = set(model.announcements[1:])
    if [line for line in out_lines if line not in others] != model.node0():
        problems.append("node 0's lines are not in the expected order")
    ours = our_error_lines(result.err)
    if failed_with is not None:
        like = case.options.line_like
        if len(ours) != 1 or not like or not re.fullmatch(like[0], ours[0]):
            problems.append(f"expected exactly one line of ours like {like}")
        expected_status = failed_with
    elif alter is None:
        if result.err:
            problems.append("a good run wrote to standard error")
        expected_status = 0
    else:
        rank, _delta = alter
        received = int(model.sums[rank].split()[-1])
        expected = [f"range_sum: {node_name(0)}: {node_name(rank)} sent {received}, expected "
                    f"{model_sum(case.n, case.nodes, rank)}"]
        # A crash after the wrong sum still says its line (that of the node cued to crash, with
        # its signal); with --or-stopped the launcher may end the other nodes once node 0 has
        # ended (Open MPI's does).
        crash = cued_crash(case)
        ours = [line for line in ours if not (
            (m := CRASHED.fullmatch(line)) and crash and m.group(3) == crash[1]
            and int(m.group(1)) in crash[0])]
        if case.options.or_stopped:
            ours = [line for line in ours
                    if not (ended_by_launcher(case, line) and STOPPED.fullmatch(line)[1] != "0")]
        if ours != expected:
            problems.append(f"expected exactly this line of ours on standard error: {expected[0]}")
        expected_status = 3
    if result.status != expected_status:
        problems.append(f"exit status {result.status}, expected {expected_status}")
    if problems:
        problems.append("expected lines:\n" + "\n".join(model.lines()))
    return problems


# What hydra writes on standard output of its own when a process ends badly or it takes a signal.
HYDRA_NOTICE = re.compile(r"=+|=   .*|YOUR APPLICATION TERMINATED .*|This typically refers to a "
                          r"problem with your application\.|Please see the FAQ page for debugging "
                          r"suggestions|\[mpiexec@[^]]*\] .*")


def without_hydra_notices(out):
    """Standard output without hydra's own notices (and the blank line that opens its block)."""
    lines = out.split("\n")
    kept = [line for at, line in enumerate(lines) if not HYDRA_NOTICE.fullmatch(line) and not (
        line == "" and at + 1 < len(lines) and re.fullmatch(r"=+", lines[at + 1]))]
    return "\n".join(kept)


def check_late_crash(case, result):
    """A node crashed with the signal PARAM once its run was over (after MPI's shut-down): the
    run's whole output, the crash's one line, and a death by the signal (by hand) or a failed
    status (under a launcher), at once: a crash never waits for itself, and is never silent."""
    name = "SIG" + case.param.removeprefix("SIG")
    late = dataclasses.replace(result, err="".join(
        line + "\n" for line in our_error_lines(result.err) if not CRASHED.fullmatch(line)),
        status=0, out=without_hydra_notices(result.out))
    problems = [p for p in check_good(case, late) if not p.startswith("expected lines")]
    crashed = [m for m in map(CRASHED.fullmatch, our_error_lines(result.err)) if m]
    if [m.group(3) for m in crashed] != [name]:
        problems.append(f"expected the one line of a node that crashed with {name}")
    if launcher_of(case.command) is None and result.status != -signal.Signals[name]:
        problems.append(f"exit status {result.status}: the node did not die by {name}")
    elif result.status in (0, None):
        problems.append(f"exit status {result.status} after a crash")
    elif launcher_of(case.command) is not None:
        # hydra, no longer told after MPI's shut-down, gives the bare signal number.
        crashed_with = {128 + signal.Signals[name]} | (
            {signal.Signals[name].value} if launcher_of(case.command) == "hydra" else set())
        problems += status_problems(case, result, crashed_with, f"a crash with {name}")
    if result.took > 8:
        problems.append(f"the crash took {result.took:.1f} s to end the node: it waited")
    return problems


def check_misplaced(case, result):
    return check_good(case, result, failed_with=6)


def check_unreported(case, result):
    return check_good(case, result, failed_with=1)


def check_altered(case, result):
    rank, _, delta = case.param.partition(":")
    return check_good(case, result, (int(rank), int(delta)))


def check_refused(case, result):
    """A refused run: nothing on standard output, one line of ours, status 2. The line is the
    model's for the arguments, or node 0's "range_sum: node 0 (host H): PARAM" where the case
    gives one."""
    problems = []
    ours = our_error_lines(result.err)
    expected = model_refusal(case.lines)
    if expected == "an N refused":
        expected = None
    if case.param:
        expected = f"range_sum: {node_name(0)}: {case.param}"
    if result.out:
        problems.append("a refused run printed on standard output")
    if len(ours) != 1:
        problems.append(f"expected one 'range_sum: ' line on standard error, got {len(ours)}")
    elif expected is not None and ours[0] != expected:
        problems.append(f"expected the error line\n  {expected}")
    elif expected is None and ("-2147483648" not in ours[0] or "2147483647" not in ours[0]):
        problems.append("the error line does not say which values are accepted")
    if result.status != 2:
        problems.append(f"exit status {result.status}, expected 2")
    return problems


def check_world_mismatch(case, result):
    """Copies that MPI did not join into one world: each must refuse, and one of them says so.
    Nodes that the launcher then stopped (in their start-up, waiting for the others) may say so
    too."""
    problems = []
    ours = [line for line in our_error_lines(result.err) if not ended_by_launcher(case, line)]
    if result.out:
        problems.append("copies outside a common world printed on standard output")
    if len(ours) != 1:
        problems.append(f"expected one 'range_sum: ' line on standard error, got {len(ours)}")
    elif f"the launcher started {case.nodes} processes" not in ours[0] or "--mpi=" not in ours[0]:
        problems.append("the error line does not give the launch's size and the usual causes")
    elif not re.search(r"this range_sum was built for (Open MPI|MPICH) [0-9.]+[a-z0-9]* and was "
                       r"started by (Open MPI's mpiexec|MPICH's mpiexec|srun without --mpi=)",
                       ours[0]):
        problems.append("the error line does not name the MPI it was built for and the launcher "
                        "that started it")
    if result.status != 3:
        problems.append(f"exit status {result.status}, expected 3")
    return problems


def check_mpi_refusal(case, result):
    """The MPI library refused to start the processes: a failure, and no report of any kind."""
    problems = []
    if result.status == 0:
        problems.append("a run that MPI refused exited with status 0")
    if any(line.startswith("Node ") for line in result.out.splitlines()):
        problems.append("a run that MPI refused printed node lines")
    return problems


def printed_lines(case, result):
    """Our lines on standard output ("Node ..." and the separator) in their order: hydra's own
    notices left out (it reports a death there), and with --glued-lines the lines that the
    launcher glued together mended against the model's."""
    out = without_hydra_notices(result.out) if launcher_of(case.command) == "hydra" else \
        result.out
    lines = [line for line in out.splitlines() if line.startswith("Node ") or line == ""]
    if case.options.glued_lines:
        lines, glued = mend_glued_lines(lines, model_report(case.n, case.nodes).lines())
        if glued:
            print(f"note: the launcher glued part of a line to the start of another node's line "
                  f"{len(glued)} times; mended before the checks, such as {glued[0]!r}")
    return lines


def check_cut_short(case, result):
    """A run that was ended before its report: no total, and only lines that the model has, each
    at most as often, node 0's a beginning of its own in their order."""
    problems = []
    model = model_report(case.n, case.nodes)
    lines = printed_lines(case, result)
    if model.total in lines:
        problems.append("a run that was cut short printed a total")
    extra = collections.Counter(lines) - collections.Counter(model.lines())
    if extra:
        problems.append(f"lines of ours that the model does not have (so often): "
                        f"{sorted(extra.elements())}")
    node0 = [line for line in lines if line not in model.announcements[1:]]
    if node0 != model.node0()[:len(node0)]:
        problems.append(f"node 0's lines are not the start of its report: {node0}")
    return problems


def status_problems(case, result, allowed, what):
    """The launcher's status against those that `allowed` gives for this run, beside what the
    launcher reports of its own (launcher_own_statuses); None only where every node had ended
    and the launcher had to be killed (check_once sees to the nodes)."""
    if result.status is None or result.status in allowed:
        return []
    if result.status in launcher_own_statuses(case):
        print(f"note: the launcher ({launcher_program(case.command)}) reported its own status "
              f"{result.status}, not {what}'s")
        return []
    return [f"exit status {result.status}, expected {what}'s: "
            f"{' or '.join(str(s) for s in sorted(allowed))}"]


def check_death(case, result):
    """A node was killed (SIGKILL): the run fails without a total, with the status of a killed
    node (137; hydra's 9, across hosts 255; by hand death by SIGKILL), and no line of ours but
    those of nodes that the launcher then ended (None: the launcher had to be killed, so it
    reported nothing)."""
    problems = check_cut_short(case, result)
    others = [line for line in our_error_lines(result.err) if not ended_by_launcher(case, line)]
    if others:
        problems.append(f"lines of ours where a node was killed: {others}")
    killed = {128 + signal.SIGKILL, signal.SIGKILL, -signal.SIGKILL}
    # hydra's own 255 where its process manager lost the killed node's PMI connection (across
    # hosts; MPICH 4.2 on one host too, as a node killed in MPI's start-up): "process manager
    # error".
    if launcher_of(case.command) == "hydra" and (case.options.remote_hosts or
                                                 "process manager error" in result.err):
        killed.add(255)
    return problems + status_problems(case, result, killed, "a killed node")


def distinct_nodes(case, ranks, what):
    if len(set(ranks)) != len(ranks) or any(r >= case.nodes for r in ranks):
        return [f"the nodes that {what} are not distinct nodes of the run: {ranks}"]
    return []


def check_deadline(case, result):
    """A node hung: the others give up at the deadline of PARAM seconds, each saying so, and the
    run fails. A node that the launcher ended first, once another had given up, may say so
    instead; with --or-stopped a node took a signal at about the deadline, and the run may end
    by that first. With --all-speak every node but the held one says why it ended; with --waiting
    every gave-up line says it waited in TEXT; with --missing node 0's line names that node as
    the one that has not sent its sum."""
    problems = check_cut_short(case, result)
    ours = our_error_lines(result.err)
    ranks, gave_up, signals = [], [], set()
    for line in ours:
        match = GAVE_UP.fullmatch(line) or STOPPED.fullmatch(line)
        if match is None or (match.re is GAVE_UP and match.group(3) != str(case.param)) or (
                match.re is STOPPED and not case.options.or_stopped and
                not ended_by_launcher(case, line)):
            problems.append(f"an error line that is not this deadline's: {line}")
            continue
        if match.re is STOPPED:
            signals.add(128 + signal.Signals[match.group(3)])
        ranks.append(int(match.group(1)))
        if match.re is not GAVE_UP:
            continue
        gave_up.append(ranks[-1])
        if case.options.waiting and case.options.waiting not in (match.group(4) or ""):
            problems.append(f"a node's line does not say it waited in {case.options.waiting}: "
                            f"{line}")
    if not gave_up and not (case.options.or_stopped and ranks):
        problems.append("no node said that it gave up")
    if case.options.all_speak and len(ranks) < case.nodes - 1:
        problems.append(f"only {len(ranks)} of the {case.nodes - 1} waiting nodes said why "
                        "they ended")
    if case.options.missing is not None:
        host = HOST if not case.options.remote_hosts else "[^)]+"
        named_missing = re.compile(
            rf"range_sum: node 0 \(host [^)]+\) gave up after [0-9]+ s, waiting in the gather: "
            rf"node {case.options.missing} \(host {host}\) has not sent its sum")
        if not any(named_missing.fullmatch(line) for line in ours):
            problems.append(f"node 0's line does not name node {case.options.missing} as the "
                            "one that has not sent its sum")
    # Every node that gives up ends with 4, and the launcher passes that on; with --or-stopped the
    # node that a signal stopped may have ended the run first.
    if result.status is None and not launcher_may_wait(case):
        problems.append("the launcher had to be killed after every node had given up")
    problems += status_problems(case, result, {4} | (signals if case.options.or_stopped else set()),
                                "the deadline")
    return problems + distinct_nodes(case, ranks, "gave up")


def check_early_exit(case, result):
    """Node R called exit(0) (PARAM "R"), quick_exit(0) ("R:quick_exit") or _exit(0)
    ("R:_exit") in the middle of the run: it fails, without a total, and that node says so; a
    node that the launcher then ended may say that instead."""
    problems = check_cut_short(case, result)
    rank, _, call = str(case.param).partition(":")
    called = {"quick_exit": "quick_exit()", "_exit": "_exit(0)"}.get(call, "exit(0)")
    expected = (f"range_sum: {node_name(rank)} ended before its run was complete: something "
                f"called {called}")
    ours = our_error_lines(result.err)
    if ours.count(expected) != 1:
        problems.append(f"expected this line once: {expected}")
    others = [line for line in ours if line != expected and not ended_by_launcher(case, line)]
    if others:
        problems.append(f"other lines of ours: {others}")
    return problems + status_problems(case, result, {5}, "an early end")


def check_signal(case, result):
    """A node took the signal PARAM (QUIT, SEGV, ...) itself in the middle of the run: the run
    fails without a total; that node says it was stopped by it, or crashed with it, and, run
    without a launcher, dies by it. Nodes that the launcher then ended may say so."""
    name = "SIG" + case.param.removeprefix("SIG")
    problems = check_cut_short(case, result)
    ours = our_error_lines(result.err)
    pattern = CRASHED if name in CRASH_SIGNALS else STOPPED
    took = [m for m in map(pattern.fullmatch, ours) if m and m.group(3) == name]
    if len(took) != 1:
        problems.append(f"expected one line of a node that {name} "
                        f"{'crashed' if pattern is CRASHED else 'stopped'}, got {len(took)}")
    others = [line for line in ours if not ended_by_launcher(case, line) and not (
        (m := pattern.fullmatch(line)) and m.group(3) == name)]
    if others:
        problems.append(f"other lines of ours: {others}")
    if launcher_of(case.command) is None and result.status != -signal.Signals[name]:
        problems.append(f"exit status {result.status}: the node did not die by {name}")
    elif launcher_of(case.command) is not None:
        problems += status_problems(case, result, {128 + signal.Signals[name]}, f"a node's {name}")
    return problems


def check_failure(case, result):
    """A run that fails with status PARAM, nothing on standard output and exactly the lines of
    ours given by --line (none without it) or matched by --line-like, in any order; with
    --or-stopped a node other than 0 that the launcher then ended may also say so, or say that
    it gave up. Standard output holds none of our lines (an MPI library that fails may write its
    own there)."""
    problems = []
    if [line for line in result.out.splitlines() if line.startswith("Node ") or line == ""]:
        problems.append("a failed run printed lines of ours on standard output")
    ours = our_error_lines(result.err)
    if case.options.or_stopped:
        ours = [line for line in ours if not ((m := STOPPED.fullmatch(line) or
                                               GAVE_UP.fullmatch(line)) and m.group(1) != "0" and
                                              (m.re is GAVE_UP or ended_by_launcher(case, line)))]
    for pattern in case.options.line_like:
        like = [line for line in ours if re.fullmatch(pattern, line)]
        ours = [line for line in ours if line not in like] if like else ours + ["(none)"]
    if sorted(ours) != sorted(case.options.line):
        problems.append("expected exactly these lines of ours: " +
                        repr(case.options.line + case.options.line_like))
    if result.status != int(case.param):
        problems.append(f"exit status {result.status}, expected {case.param}")
    return problems


def check_pairs(case, result):
    """--pairs found pairs that could not exchange a message: the run fails with 7 before any
    node announces its block; node 0's lines on the pairs are exactly those that --line-like
    matches, one each; a node that heard no verdict may say so, and one that the launcher then
    ended may say that. The launcher may have to be killed once every node has ended (Open MPI
    4.1.4's mpiexec, after a node that ended without MPI's shut-down), or wait on a host cut off."""
    problems = []
    if [line for line in result.out.splitlines() if line.startswith("Node ")]:
        problems.append("a node announced its block after the check of every pair failed")
    ours = our_error_lines(result.err)
    said = [line for line in ours if PAIRS_SAID.fullmatch(line)]
    for pattern in case.options.line_like:
        matched = [line for line in said if re.fullmatch(pattern, line)]
        if len(matched) != 1:
            problems.append(f"expected one line of node 0 like {pattern!r}, got {matched}")
    unexpected = [line for line in said
                  if not any(re.fullmatch(p, line) for p in case.options.line_like)]
    if unexpected:
        problems.append(f"lines of node 0 on pairs that were not to fail: {unexpected}")
    others = [line for line in ours if line not in said and not NO_PAIRS_WORD.fullmatch(line)
              and not ((m := STOPPED.fullmatch(line) or GAVE_UP.fullmatch(line))
                       and m.group(1) != "0"
                       and (m.re is GAVE_UP or ended_by_launcher(case, line)))]
    if others:
        problems.append(f"other lines of ours: {others}")
    if result.status not in (7, None):
        problems.append(f"exit status {result.status}, expected 7")
    return problems


def check_hang(case, result):
    """A node hung and no other had a deadline: nothing may have ended the run or spoken."""
    problems = check_cut_short(case, result)
    if result.status is not None:
        problems.append(f"the run ended with status {result.status} within "
                        f"{case.options.timeout} s; it should still have been waiting")
    if our_error_lines(result.err):
        problems.append("a node gave up or failed, so it had a deadline after all")
    return problems


def printed_by_pause(case):
    """The lines that the model says are printed once every node is in the fault library's
    pause, where every node pauses: in MPI's start-up none, as it enters the gather every
    node's announcement; None for another pause."""
    cue = fault_cue(case.command)
    if cue.get("signal") != "PAUSE" or cued_ranks(case) != list(range(case.nodes)):
        return None
    at = {"init": [], "gather": model_report(case.n, case.nodes).announcements}
    return at.get(cue.get("at"))


def check_interrupted(case, result):
    """The signal of --send to the launcher mid-run, once every node was in its pause: standard
    output exactly what the model says was printed by then (with hydra's own notices), never
    status 0 (Open MPI's mpiexec 1, which ends the nodes with SIGTERM; hydra 128 + the signal,
    which it passes on); the only lines of ours say which nodes the signal (or the launcher's
    SIGTERM) stopped, each once (with --all-speak, every node). Without a launcher the node says
    so once and dies by the signal."""
    expected = printed_by_pause(case)
    if expected is None:
        problems = check_cut_short(case, result)
    elif collections.Counter(printed_lines(case, result)) != collections.Counter(expected):
        problems = [f"standard output is not what was printed when every node paused: {expected}"]
    else:
        problems = []
    name = "SIG" + case.options.send.removeprefix("SIG")
    launcher = launcher_of(case.command)
    ours = our_error_lines(result.err)
    stopped = [(m := STOPPED.fullmatch(line)) and (m.group(3) == name or ended_by_launcher(
        case, line) and launcher != "hydra") and m for line in ours]
    if not all(stopped):
        problems.append(f"lines of ours that do not name a node stopped by {name}" +
                        (" or the launcher's SIGTERM" if launcher == "other" else "") + ": " +
                        str([line for line, m in zip(ours, stopped) if not m]))
    ranks = [int(m.group(1)) for m in stopped if m]
    problems += distinct_nodes(case, ranks, "were stopped")
    if case.options.all_speak and len(ranks) < case.nodes:
        if result.launcher == "prterun" and not ranks:
            # Open MPI 5's launcher ends its nodes on SIGINT or SIGTERM without a signal they can
            # take (measured: every process gone within 0.4 s, none with a line): no node can say
            # why, as the guide's table of the launchers' statuses gives it.
            print(f"note: PRRTE ended every node on {name} before any could say why")
        else:
            problems.append(f"only {len(ranks)} of the {case.nodes} nodes said that {name} "
                            "stopped them")
    lost = result.status == 255 and not ranks and "unable to send signal downstream" in result.err
    if not ranks and (launcher == "hydra" and not lost or launcher_program(case.command) ==
                      "orterun"):
        # Each passes a signal on that the nodes take (hydra the signal, Open MPI 4 SIGTERM).
        problems.append("no node said that a signal stopped it")
    if result.status == 0:
        problems.append("an interrupted run exited with status 0")
    elif launcher == "hydra" and not lost:
        problems += status_problems(case, result, {128 + signal.Signals[name]}, f"hydra's {name}")
    elif launcher == "other" and launcher_program(case.command) != "srun":
        problems += status_problems(case, result, {1}, f"Open MPI's launcher's on {name}")
    if launcher is None:
        if ours != [f"range_sum: {node_name(0)} stopped by {name}"]:
            problems.append(f"expected exactly this line of ours: range_sum: {node_name(0)} "
                            f"stopped by {name}")
        if result.status != -signal.Signals[name]:
            problems.append(f"exit status {result.status}: the node did not die by {name}")
    return problems


def check_agreeing(case, result):
    """The signal of --send came as the run was ending: whichever ending came first, its line
    and the status agree. Status 0 has no line of a stopped node; a stopped node's line comes
    with a failed status (under hydra one that a line names, which hydra_status checks; by hand
    death by the signal); a launcher of another MPI may fail the run with its own status; a
    total, where there is one, comes with node 0's whole report."""
    problems = []
    name = "SIG" + case.options.send.removeprefix("SIG")
    ours = our_error_lines(result.err)
    stopped = [line for line in ours if STOPPED.fullmatch(line)]
    if len(stopped) != len(ours):
        problems.append(f"lines of ours that do not name a stopped node: {ours}")
    if result.status == 0 and stopped:
        problems.append("status 0 beside a line of a stopped node")
    direct = launcher_of(case.command) is None
    if direct and result.status not in (0, -signal.Signals[name]):
        problems.append(f"status {result.status}: neither a good run nor a death by {name}")
    if direct and (result.status == 0) == bool(stopped):
        problems.append(f"status {result.status} with {len(stopped)} lines of a stopped node")
    # Under a launcher a failed status is the launcher's on the signal: Open MPI's 1, hydra's
    # 128 + the signal.
    launcher = launcher_of(case.command)
    # hydra itself may die of SIGPIPE as it passes the signal on to proxies that have just ended
    # (MPICH 4.0.2): its doing, after a complete run, as its 255 below; the guide says so.
    model = model_report(case.n, case.nodes)
    hydra_lost = (launcher == "hydra" and not ours and model.total in result.out.splitlines() and
                  (result.status == -signal.SIGPIPE or (
                      result.status == 255 and "unable to send signal downstream" in result.err)))
    if hydra_lost:
        print("note: hydra died of SIGPIPE passing the signal to proxies that had ended")
    elif launcher == "hydra":
        problems += status_problems(case, result, {0, 128 + signal.Signals[name]}, "a run ending")
    elif launcher == "other" and launcher_program(case.command) != "srun":
        problems += status_problems(case, result, {0, 1}, "a run ending")
    # Every line printed is the model's, node 0's the start of its report; a total comes with
    # node 0's whole report (hydra's own notices left out; another node's announcement may still
    # be on its way in the launcher when the signal ends it).
    ours = printed_lines(case, result)
    extra = collections.Counter(ours) - collections.Counter(model.lines())
    node0 = [line for line in ours if line not in model.announcements[1:]]
    if extra or node0 != model.node0()[:len(node0)]:
        problems.append(f"lines of ours that are not the model's, or not in its order: {ours}")
    elif model.total in ours and node0 != model.node0():
        problems.append("a total without node 0's whole report")
    print(f"ended with status {result.status}, {len(stopped)} lines of stopped nodes")
    return problems


def check_full_output(case, result):
    """Standard output and error one full pipe that nobody reads: the run still ends with status
    PARAM, at once (within 10 s), or within 10 s of the deadline where PARAM is "4:S"."""
    status, _, seconds = str(case.param).partition(":")
    problems = []
    if result.status is None:
        problems.append(f"still running {result.took:.1f} s after it started: "
                        + named(result.at_timeout))
    elif result.status != int(status):
        problems.append(f"exit status {result.status}, expected {status}")
    else:
        print(f"ended {result.took:.1f} s after it started (deadline: {seconds or 'none'})")
    return problems


def check_shell_loop(case, result):
    """A Ctrl-C to a shell loop of runs by hand stops the loop after its first pass, the shell
    itself ended by SIGINT, as it stops a loop of `sleep` (checked first: a shell that does not
    keep that rule proves nothing); the node says so once."""
    problems = []
    if result.took != 1:
        problems.append(f"a Ctrl-C did not stop the loop of range_sum: {result.took} of "
                        f"{LOOP_PASSES} passes begun")
    if result.status != -signal.SIGINT:
        problems.append(f"the shell ended with {result.status}, not by SIGINT")
    if our_error_lines(result.err) != [f"range_sum: {node_name(0)} stopped by SIGINT"]:
        problems.append("expected the one line of a node that SIGINT stopped, got "
                        f"{our_error_lines(result.err)}")
    return problems


HELP_NAMES = ("--timeout=S", "--hosts", "--pairs", "--report=FILE", "--help", "--version", "--")


def check_about(case, result, which):
    """--help or --version: status 0, nothing on standard error, the text once (a launch of
    several nodes prints it from the first alone). --help names every option and status;
    --version range_sum's version, the MPI it was built for, the one it runs with, and whether
    they are one family (PARAM: same or other)."""
    problems = []
    out = result.out.splitlines()
    if result.status != 0 or result.err:
        problems.append(f"status {result.status}, standard error {result.err!r}")
    if which == "help":
        if out[:1] != ["Usage: range_sum [OPTION]... N"] or result.out.count("Usage:") != 1:
            problems.append("not one help text that starts with its usage")
        for name in HELP_NAMES:
            if not re.search(rf"^  {re.escape(name)} ", result.out, re.M):
                problems.append(f"the help does not list {name}")
        for status in ("0", "1", "2", "3", "4", "5", "6", "7", "128+n"):
            if not re.search(rf"^  {re.escape(status)} +[a-zA-Z]", result.out, re.M):
                problems.append(f"the help does not give status {status}")
        if any(len(line) > 100 for line in out):
            problems.append("a help line is wider than 100 columns")
        return problems
    if len(out) != 4 or not re.fullmatch(r"range_sum [0-9]+\.[0-9]+\.[0-9]+", out[0]) or \
            not out[1].startswith("built for: ") or not out[2].startswith("running with: "):
        return problems + [f"not range_sum's four version lines: {out}"]
    same = out[3] == "the same MPI family: yes"
    if same != (case.param == "same") or not out[3].startswith("the same MPI family: "):
        problems.append(f"the family line says {out[3]!r}, for {case.param}")
    if case.param == "other" and not re.fullmatch(
            r"the same MPI family: no: built for (Open MPI|MPICH), running with .*; start it with "
            r"its own MPI's launcher", out[3]):
        problems.append("the family line does not say what each is")
    return problems


# What a test may plant at --report's FILE before the run: range_sum replaces only an earlier report
# of its own (or nothing, or an empty file) and must leave everything else exactly as it was.
EARLIER_REPORT = '{\n  "schema": "range_sum report 2",\n  "passed": true\n}\n'
PLANTS = {
    "text": "a read-only file that is no report",
    "empty-dir": "an empty directory",
    "full-dir": "a directory with a file in it",
    "fifo": "a FIFO",
    "chardev": "a character device (as /dev/full)",
    "symlink": "a symbolic link to a file of root's",
    "report": "an earlier report of range_sum's that says it passed",
}


def plant(case):
    """Makes --plant's kind of thing at the report FILE (and the victim a link points to)."""
    path = report_file(case)
    victim = path + ".victim"
    for leftover in (path, victim):
        if os.path.islink(leftover) or os.path.isfile(leftover) or \
                (os.path.exists(leftover) and not os.path.isdir(leftover)):
            os.unlink(leftover)
        elif os.path.isdir(leftover):
            shutil.rmtree(leftover)
    kind = case.options.plant
    if kind in ("text", "report"):
        with open(path, "w") as f:
            f.write("data\n" if kind == "text" else EARLIER_REPORT)
        os.chmod(path, 0o444 if kind == "text" else 0o644)
    elif kind in ("empty-dir", "full-dir"):
        os.mkdir(path)
        if kind == "full-dir":
            with open(os.path.join(path, "inside"), "w") as f:
                f.write("inside\n")
    elif kind == "fifo":
        os.mkfifo(path)
    elif kind == "chardev":
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
    elif kind == "symlink":
        with open(victim, "w") as f:
            f.write("victim\n")
        os.chmod(victim, 0o600)
        os.symlink(victim, path)


def planted_problems(case):
    """What the run changed of what --plant put at FILE: nothing may have changed."""
    path, kind = report_file(case), case.options.plant
    before = plant_state(case)
    return [] if before == case.planted_state else \
        [f"the run changed {PLANTS[kind]} at {path}: {case.planted_state} became {before}"]


def plant_state(case):
    """What is at FILE (and its victim) now: its type, mode, content or target, its entries."""
    path = report_file(case)
    state = []
    for at in (path, path + ".victim"):
        try:
            info = os.lstat(at)
        except FileNotFoundError:
            state.append(None)
            continue
        if stat.S_ISLNK(info.st_mode):
            state.append(("link", os.readlink(at)))
        elif stat.S_ISDIR(info.st_mode):
            state.append(("dir", sorted(os.listdir(at))))
        elif stat.S_ISREG(info.st_mode):
            with open(at, "rb") as f:
                state.append(("file", oct(info.st_mode), f.read()))
        else:
            state.append(("other", oct(info.st_mode), info.st_rdev))
    return state


def report_file(case):
    """The FILE of node 0's --report, or None."""
    return case.lines[0]["report"]


def check_report(case, result):
    """What --report wrote, against the run: nothing where the run refused the FILE itself;
    otherwise JSON that holds to doc/report.schema.json, or JUnit XML for a FILE ending in
    .xml, whose status is the run's, which claims a pass for status 0 alone, and whose lines are
    node 0's lines on standard error."""
    path = report_file(case)
    expected_status = {"good": 0, "refused": 2, "altered": 3, "deadline": 4, "misplaced": 6,
                       "world": 3, "pairs": 7}.get(case.kind)
    if case.kind == "failure":
        expected_status = int(case.param)
    elif case.kind in ("agreeing", "interrupt"):
        expected_status = node0_status(case, result)
    node0_lines = [line for line in our_error_lines(result.err)
                   if line.startswith(f"range_sum: {node_name(0)}")]
    if case.options.no_report:
        # The report that the run is under way, written as it started, may stay: it passes nothing.
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        under_way = '"status": null,' in text and '"passed": false,' in text
        return [] if under_way else [f"a report that is not the one of a run under way in {path}"]
    if not os.path.exists(path):
        return [f"no report in {path}"]
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if path.endswith(".xml"):
        return check_junit(text, expected_status, node0_lines, case, path)
    if path.endswith(".prom"):
        return check_metrics(text, expected_status, case)
    import json  # noqa: E402  (only the report cases need it)
    problems = []
    report = json.loads(text)
    problems += schema_problems(path)
    if report.get("name") != run_name(case):
        problems.append(f"the report names the run {report.get('name')!r}, not {run_name(case)!r}")
    run_of = report.get("run") or {}
    if not case.options.remote_hosts and run_of.get("host") != HOST:
        problems.append(f"the report's run is on {run_of.get('host')!r}, not {HOST}")
    started = time.mktime(time.strptime(run_of.get("started", "1970-01-01T00:00:00Z"),
                                        "%Y-%m-%dT%H:%M:%SZ")) - time.timezone
    if not result.began - 2 <= started <= result.began + result.took + 2:
        problems.append(f"the report says the run started at {run_of.get('started')}, not while "
                        "this run ran")
    if isinstance(expected_status, tuple):
        said = (report.get("lines") or [""])[-1]
        stop = STOPPED.fullmatch(said)
        if "a stop" in expected_status and stop and stop.group(1) == "0" and \
                report.get("status") == 128 + signal.Signals[stop.group(3)]:
            node0_lines = report.get("lines")
            expected_status = report.get("status")
        elif report.get("status") in expected_status:
            expected_status = report.get("status")
        else:
            expected_status = expected_status[0]
    if report.get("status") != expected_status or report.get("passed") != (expected_status == 0):
        problems.append(f"the report says status {report.get('status')}, passed "
                        f"{report.get('passed')}; the run's is {expected_status}")
    if report.get("lines") != node0_lines:
        problems.append(f"the report's lines {report.get('lines')} are not node 0's {node0_lines}")
    if case.kind in ("good", "altered", "misplaced"):
        model = model_report(case.n, case.nodes, case.options.alter and tuple(
            int(v) for v in case.options.alter.split(":")))
        sums = [int(line.split()[-1]) for line in model.sums]
        nodes = report.get("nodes", [])
        if report.get("N") != case.n or report.get("total") != int(model.total.split()[-1]):
            problems.append(f"the report's N and total are {report.get('N')}, "
                            f"{report.get('total')}")
        if [node.get("rank") for node in nodes] != list(range(case.nodes)) or \
                [node.get("sum") for node in nodes] != sums:
            problems.append("the report's nodes are not every node with its sum as received")
        if not case.options.remote_hosts and any(node.get("host") != HOST for node in nodes):
            problems.append(f"the report's nodes do not all run on {HOST}")
    elif case.kind == "refused" and report.get("N") is not None:
        problems.append("a refused run's report gives N")
    return problems + check_report_pairs(case, report, expected_status)


def node0_status(case, result):
    """The statuses that node 0's own ending may give, by its line on standard error: 128 + n for
    a signal that stopped it, 4 for its deadline; where it said nothing, 0 once its total is out
    (the run's own end), None where it ended without a word (killed by the launcher: the report
    of a run under way), or a stop whose line the launcher lost as it ended the job (Open MPI
    5's does: the report then holds the line)."""
    for line in our_error_lines(result.err):
        if (m := STOPPED.fullmatch(line)) and m.group(1) == "0":
            return 128 + signal.Signals[m.group(3)]
        if (m := GAVE_UP.fullmatch(line)) and m.group(1) == "0":
            return 4
    total = model_report(case.n, case.nodes).total
    return (None, "a stop") + ((0,) if total in result.out.splitlines() else ())


def run_name(case):
    """The run's name in its report: --name, or FILE's name without its folder and extension."""
    return case.lines[0]["name"] or re.sub(r"(.)\.[^.]*$", r"\1", os.path.basename(report_file(case)))


def check_metrics(text, expected_status, case):
    """A metrics report as Prometheus's text format has it, read by python3-prometheus-client's
    parser where it is installed: range_sum_ names, each labelled with the run's name; whether
    the run passed, its status, N and nodes as the run's; with --hosts's facts each host's
    slowest start-up; with --pairs how many pairs failed."""
    problems = []
    name = run_name(case)
    samples = {}
    for line in text.splitlines():
        if line.startswith("#") or not line:
            continue
        m = re.fullmatch(r'(range_sum_[a-z_]+)\{check="((?:[^"\\]|\\.)*)"(,host="[^"]*")?\} (\S+)',
                         line)
        if m is None:
            problems.append(f"not a sample of range_sum's, labelled with its check: {line!r}")
            continue
        if m.group(2) != name:
            problems.append(f"a sample of another check than {name}: {line!r}")
        samples.setdefault(m.group(1), []).append(float(m.group(4)))
    parse = ("import sys\nfrom prometheus_client.parser import text_string_to_metric_families\n"
             "print(len(list(text_string_to_metric_families(open(sys.argv[1]).read()))))\n")
    with tempfile.NamedTemporaryFile("w", suffix=".prom") as copy:
        copy.write(text)
        copy.flush()
        for python in (sys.executable, "/usr/bin/python3"):
            done = subprocess.run([python, "-c", parse, copy.name], capture_output=True, text=True)
            if "ModuleNotFoundError" not in done.stderr:
                if done.returncode != 0:
                    problems.append(f"prometheus_client cannot read it: {done.stderr[-300:]}")
                break
    one = lambda key: samples.get(key, [None])[0]
    if one("range_sum_passed") != (1.0 if expected_status == 0 else 0.0) or \
            one("range_sum_exit_status") != expected_status or one("range_sum_running") != 0.0:
        problems.append(f"passed {one('range_sum_passed')}, status "
                        f"{one('range_sum_exit_status')}, running {one('range_sum_running')}: "
                        f"the run's status is {expected_status}")
    # Before MPI has joined the nodes their count is not known, and not given.
    if one("range_sum_nodes") != case.nodes and not (
            one("range_sum_nodes") is None and expected_status not in (0, 3, 6, 7)):
        problems.append(f"range_sum_nodes is {one('range_sum_nodes')}, not {case.nodes}")
    if expected_status == 0 and one("range_sum_n") != case.n:
        problems.append(f"range_sum_n is {one('range_sum_n')}, not {case.n}")
    if expected_status == 0 and len(samples.get("range_sum_host_startup_seconds", [])) != 1:
        problems.append("not one host's slowest start-up for a run on one host")
    if case.lines[0]["pairs"] and expected_status in (0, 7) and \
            (one("range_sum_pairs_failed") == 0) != (expected_status == 0):
        problems.append(f"range_sum_pairs_failed is {one('range_sum_pairs_failed')}")
    return problems


def model_pair_count(hosts):
    """How many pairs --pairs tests among nodes on `hosts` (one a node): every two hosts once,
    and each host's nodes in a ring (two nodes one pair, one none)."""
    counts = collections.Counter(hosts)
    return len(counts) * (len(counts) - 1) // 2 + sum(
        0 if k < 2 else 1 if k == 2 else k for k in counts.values())


def check_report_pairs(case, report, expected_status):
    """The report's pairs: null without --pairs; with it, for a run that passed, every pair
    that the model counts, each passed with a round trip, on its nodes' hosts; for a run that
    the check failed, a failed pair among them."""
    pairs = report.get("pairs")
    if not case.lines[0]["pairs"]:
        return [] if pairs is None else [f"pairs in the report of a run without --pairs: {pairs}"]
    if case.kind == "refused":
        return []
    if not isinstance(pairs, list):
        return [f"the report of a run with --pairs has no pairs: {pairs!r}"]
    hosts = [node.get("host") for node in report.get("nodes", [])]
    problems = []
    if expected_status == 0:
        if len(pairs) != model_pair_count(hosts):
            problems.append(f"{len(pairs)} pairs in the report, where {model_pair_count(hosts)} "
                            "are every two hosts once and each host's ring")
        if not all(p["passed"] and p["round_trip_seconds"] is not None for p in pairs):
            problems.append("a good run's report has a pair that failed")
    elif not any(not p["passed"] for p in pairs):
        problems.append("the check failed, and the report has no failed pair")
    for p in pairs:
        if p["hosts"] != [hosts[r] if r < len(hosts) else None for r in p["nodes"]]:
            problems.append(f"a pair's hosts are not its nodes': {p}")
    return problems


SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doc",
                      "report.schema.json")


def schema_problems(path):
    """Whether the JSON in `path` holds to the report's schema, by jsonschema (Debian's
    python3-jsonschema, which the system's Python has where this one lacks it)."""
    check = ("import json, sys, jsonschema\n"
             "schema, report = (json.load(open(p, encoding='utf-8')) for p in sys.argv[1:3])\n"
             "try:\n    jsonschema.validate(report, schema)\n"
             "except jsonschema.ValidationError as error:\n    print(error.message)\n")
    for python in (sys.executable, "/usr/bin/python3"):
        done = subprocess.run([python, "-c", check, SCHEMA, path], capture_output=True, text=True)
        if "ModuleNotFoundError" not in done.stderr:
            break
    if done.returncode != 0 or done.stdout:
        return [f"the report does not hold to its schema: {done.stdout or done.stderr}"]
    return []


def junit_validity(path):
    """Problems with the JUnit file at `path` as the tools that read it see it: xmllint's
    well-formedness, and junitparser (Debian's python3-junitparser) reading every case; each
    where it is installed."""
    problems = []
    if shutil.which("xmllint"):
        done = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
        if done.returncode != 0:
            problems.append(f"xmllint: {done.stderr.strip()}")
    check = ("import sys, junitparser\n"
             "xml = junitparser.JUnitXml.fromfile(sys.argv[1])\n"
             "for suite in xml:\n"
             "    for case in suite:\n"
             "        case.result, case.time\n")
    for python in (sys.executable, "/usr/bin/python3"):
        done = subprocess.run([python, "-c", check, path], capture_output=True, text=True)
        if "ModuleNotFoundError" not in done.stderr:
            if done.returncode != 0:
                problems.append(f"junitparser: {done.stderr.strip()[-300:]}")
            break
    return problems


def check_junit(text, expected_status, node0_lines, case, path):
    """A JUnit report as dashboards read it: one suite named after the run (--name, or FILE's
    name without its folder and extension) with its timestamp and hostname; a case, with its
    time, for each check that ran and no other: the one world, the pairs with --pairs (and a case
    for each pair of hosts), the agreement, the sums, the placement with --hosts (and a case for
    each host), and last the verdict; no case skipped; a failure for a failed run alone, the
    verdict among them, each naming a line of the run's; counts that are the cases'."""
    import xml.etree.ElementTree as ElementTree  # noqa: E402
    problems = junit_validity(path)
    root = ElementTree.fromstring(text)
    suites = root.findall("testsuite")
    if root.tag != "testsuites" or len(suites) != 1:
        return problems + ["not one test suite in a testsuites element"]
    suite = suites[0]
    name = run_name(case)
    if suite.get("name") != name or root.get("name") != name:
        problems.append(f"the suite is named {suite.get('name')!r}, not after the run: {name!r}")
    if not re.fullmatch(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}",
                        suite.get("timestamp") or ""):
        problems.append(f"the suite's timestamp is {suite.get('timestamp')!r}")
    if not case.options.remote_hosts and suite.get("hostname") != HOST:
        problems.append(f"the suite's hostname is {suite.get('hostname')!r}, not {HOST}")
    cases = suite.findall("testcase")
    if any(not re.fullmatch(r"[0-9]+\.[0-9]+", c.get("time") or "") for c in cases):
        problems.append("a test case without its time")
    if any(c.find("skipped") is not None for c in cases):
        problems.append("a skipped test case: checks that did not run have none")
    checks = [c.get("name") for c in cases if c.get("classname") == name]
    hosts = [c.get("name") for c in cases if c.get("classname") == name + ".hosts"]
    pairs = [c.get("name") for c in cases if c.get("classname") == name + ".pairs"]
    if checks[:1] != ["one world"] or checks[-1:] != ["verdict"]:
        problems.append(f"the checks are {checks}: the one world first, the verdict last")
    wanted = ["one world"] + (["pairs"] if case.lines[0]["pairs"] else []) + \
        ["agreement", "sums"] + (["placement"] if case.lines[0]["hosts"] else []) + ["verdict"]
    if expected_status in (0, 6) and checks != wanted:
        problems.append(f"the checks of a complete run are {checks}, not {wanted}")
    if [c for c in checks if c not in wanted]:
        problems.append(f"checks that were not asked for: {checks}")
    if expected_status == 0:
        run_hosts = {HOST} if not case.options.remote_hosts else None
        if case.lines[0]["hosts"] and run_hosts and hosts != [f"host {h}" for h in run_hosts]:
            problems.append(f"the host cases are {hosts}, not one for each host")
        if case.lines[0]["pairs"] and run_hosts and pairs != [f"host {HOST}'s own nodes"] and \
                case.nodes > 1:
            problems.append(f"the pairs' cases are {pairs}, not one for each pair of hosts")
    if (hosts and not case.lines[0]["hosts"]) or (pairs and not case.lines[0]["pairs"]):
        problems.append("host or pair cases where --hosts or --pairs was not given")
    failures = {c.get("name"): c.find("failure") for c in cases if c.find("failure") is not None}
    if (expected_status == 0) != (not failures) or (expected_status != 0 and "verdict" not in
                                                     failures):
        problems.append(f"failures {list(failures)} for status {expected_status}")
    for label, failure in failures.items():
        if failure.get("message") not in node0_lines + [
                f"the run ended with status {expected_status}"] and not (
                label.startswith(("host ", "hosts ")) and failure.get("message")):
            problems.append(f"the failure of {label} is not one of the run's lines: "
                            f"{failure.get('message')!r}")
    if expected_status == 7 and "pairs" not in failures:
        problems.append("a run that the check of every pair failed has no failure of pairs")
    if suite.get("failures") != str(len(failures)) or suite.get("tests") != str(len(cases)):
        problems.append("the suite's counts are not its cases'")
    return problems


def check_placement(case, result):
    """Every node that a line names ("node R (host H)", on standard error or in --hosts's
    lines) is named with the host that --placement gives it."""
    hosts = case.options.placement.split(",")
    problems = []
    for line in our_error_lines(result.err):
        for rank, host in re.findall(NODE, line):
            if int(rank) >= len(hosts) or hosts[int(rank)] != host:
                problems.append(f"a line names node {rank} with host {host}: {line}")
    for m in HOST_LINE.finditer(result.out):
        for rank in re.findall(r"node ([0-9]+) ", m.group(2)):
            if int(rank) >= len(hosts) or hosts[int(rank)] != m.group(1):
                problems.append(f"the host line of {m.group(1)} names node {rank}")
    return problems


def hydra_status(case, result):
    """Under hydra, a failed run's status must be one that a node's line names."""
    if launcher_of(case.command) != "hydra" or result.status in (None, 0):
        return []
    named_ = named_statuses(our_error_lines(result.err))
    # A signal that reaches hydra just as its proxies have ended cannot be forwarded, and hydra
    # fails with its own 255 (MPICH 4.0.2): its doing, after every node had ended; the guide says so.
    if (case.options.send and result.status == 255 and not named_
            and "unable to send signal downstream" in result.err):
        print("note: hydra could not forward the signal to proxies that had ended: its own 255")
        return []
    if (case.kind == "agreeing" and result.status == -signal.SIGPIPE and not named_ and
            model_report(case.n, case.nodes).total in result.out.splitlines()):
        return []
    if result.status not in named_:
        return [f"hydra's status {result.status} is none that a node's line names "
                f"({sorted(named_)}): an OR of statuses, or one lost"]
    return []


# How a case is run: with --send the signal goes to the launcher mid-run (or once the total is
# out, with --after total); a full-output case has a full pipe for its output; a shell loop runs
# the command in a loop. Each runner takes the case and returns a Result.
def plain_run(case):
    return run(case.command, case.options.timeout)


def interrupted_run(case):
    signum = signal.Signals["SIG" + case.options.send.removeprefix("SIG")]
    hosts = [h for h in case.options.hosts.split(",") if h]
    marker = b"Node 0: The total sum is " if case.options.after == "total" else None
    # Where every node pauses the signal waits for all of them to be in it, and for what they
    # print by then; else for every node's announcement.
    printed = printed_by_pause(case)
    paused = len(cued_ranks(case)) if fault_cue(case.command).get("signal") == "PAUSE" else 0
    return run_interrupted(case.command, case.options.timeout, signum,
                           case.nodes if printed is None else len(printed),
                           case.options.gone_within, hosts, marker, paused)


def full_output_run(case):
    seconds = str(case.param).partition(":")[2]
    return run(case.command, int(seconds or 0) + 10, full_output=True)


def loop_run(case):
    control = run_loop(["sh", "-c", "echo sleeping; exec sleep 8"], b"sleeping", 30)
    print(f"loop of sleep: {control.took} of {LOOP_PASSES} passes begun, shell status "
          f"{control.status}")
    if control.took != 1:
        return Result(None, problems=["this shell does not stop a loop on Ctrl-C: the check "
                                      "cannot be made"])
    return run_loop(case.command, b"ChunkSize", 30)


def runner_of(case):
    if case.options.send:
        return interrupted_run
    return {"full-output": full_output_run, "shell-loop": loop_run}.get(case.kind, plain_run)


# What each kind of case must show: (its checker, whether a node fails on purpose, so that a
# launcher left waiting after every node ended is noted rather than failed, and whether hydra's
# status must be one that a node's line names).
EXPECTATIONS = {
    "good": (check_good, False, False),
    "misplaced": (check_misplaced, False, False),
    "unreported": (check_unreported, False, False),
    "help": (lambda case, result: check_about(case, result, "help"), False, False),
    "version": (lambda case, result: check_about(case, result, "version"), False, False),
    "altered": (check_altered, False, False),
    "refused": (check_refused, False, False),
    "world": (check_world_mismatch, False, False),
    "mpi-refusal": (check_mpi_refusal, False, False),
    "failure": (check_failure, False, False),
    "hang": (check_hang, False, False),
    "pairs": (check_pairs, True, True),
    "death": (check_death, True, False),
    "deadline": (check_deadline, True, True),
    "early-exit": (check_early_exit, True, True),
    "signal": (check_signal, True, True),
    "late-crash": (check_late_crash, True, False),
    "interrupt": (check_interrupted, False, True),
    "agreeing": (check_agreeing, False, True),
    "full-output": (check_full_output, False, False),
    "shell-loop": (check_shell_loop, False, False),
}


# The form of each expectation's parameter (a regular expression, and what it is in words), and
# the case options that only some expectations read: a case that gives another, or a parameter
# of another form, is a mistake (a weakened row, a typo) that fails before anything runs.
EXPECTATION_PARAMS = {
    "good": ("", "none"), "misplaced": ("", "none"), "unreported": ("", "none"),
    "help": ("", "none"), "version": ("same|other", "same or other"),
    "altered": ("-?[0-9]+:-?[0-9]+", "RANK:DELTA, as --alter"), "refused": (".*", "a line"),
    "world": ("", "none"), "mpi-refusal": ("", "none"), "failure": ("[0-9]+", "a status"),
    "hang": ("", "none"), "pairs": ("", "none"), "death": ("", "none"),
    "deadline": ("[0-9]+", "the deadline's seconds"),
    "early-exit": ("[0-9]+(:quick_exit|:_exit)?", "RANK, RANK:quick_exit or RANK:_exit"),
    "signal": ("(SIG)?[A-Z0-9]+", "a signal's name"),
    "late-crash": ("(SIG)?[A-Z]+", "a signal's name"),
    "interrupt": ("", "none"), "agreeing": ("", "none"),
    "full-output": ("[0-9]+(:[0-9]+)?", "STATUS or 4:SECONDS"), "shell-loop": ("", "none"),
}
READ_ONLY_BY = {
    "missing": ("deadline",), "waiting": ("deadline",), "line": ("failure",),
    "line_like": ("failure", "misplaced", "unreported", "pairs"),
    "or_stopped": ("altered", "failure", "deadline"), "all_speak": ("deadline", "interrupt"),
    "send": ("interrupt", "agreeing", "good"), "after": ("agreeing",),
}


def expectation_problems(kind, param, args):
    """What is wrong with an expectation and the options that go with it: an unknown kind, a
    parameter not of its form (deadline without its seconds, ...), an option it does not read,
    a signal that interrupt and agreeing need but lack."""
    if kind not in EXPECTATIONS:
        return [f"unknown expectation {kind!r}; one of {', '.join(EXPECTATIONS)}"]
    if kind not in EXPECTATION_PARAMS:
        return [f"expectation {kind} has no form for its parameter in EXPECTATION_PARAMS"]
    problems = []
    form, words = EXPECTATION_PARAMS[kind]
    if not re.fullmatch(form, param) or (kind in ("signal", "late-crash") and "SIG" + param.
                                         removeprefix("SIG") not in signal.Signals.__members__):
        problems.append(f"expect={kind}{'=' if param else ''}{param}: its parameter must be "
                        f"{words}")
    if kind == "altered" and param != (args.alter or param):
        problems.append(f"expect=altered={param} is not --alter {args.alter}")
    for option, kinds in READ_ONLY_BY.items():
        given = getattr(args, option)
        if given not in (None, False, []) and kind not in kinds:
            problems.append(f"--{option.replace('_', '-')} is read only by expect="
                            f"{' or '.join(kinds)}, not by {kind}")
    if kind in ("interrupt", "agreeing") and not args.send:
        problems.append(f"expect={kind} needs --send")
    return problems


def check_once(case):
    """Runs the case once and checks it; returns the problems."""
    checker, faulty, hydra_rule = EXPECTATIONS[case.kind]
    runner = runner_of(case)
    if case.options.plant:
        plant(case)
        case.planted_state = plant_state(case)
    result = runner(case)
    result.err = drop_pause_markers(drop_launcher_lines(result.err, case.options.launcher_line))
    nodes_alive = [p for p in result.at_timeout if p[1] == case.options.program]
    if case.kind == "hang":
        if result.status is None:
            print(f"note: still waiting at {case.options.timeout} s, as it must; killed "
                  + named(result.at_timeout))
    elif result.status is None and runner is plain_run and not (faulty and not nodes_alive):
        return result, [f"no end within {case.options.timeout} s; killed "
                        + named(result.at_timeout)]
    elif result.status is None and runner is plain_run:
        # Every node has ended, as a failed run must; what is left is the launcher's, which may
        # wait forever on a host it cannot reach, or deadlock in its own teardown (Open MPI
        # 4.1.4's mpiexec after a killed process).
        print(f"note: every node had ended by {case.options.timeout} s but the launcher had "
              "not; killed " + named(result.at_timeout))
    problems = result.problems + checker(case, result)
    if hydra_rule:
        problems += hydra_status(case, result)
    if faulty and result.left and not [p for p in result.left if p[1] == case.options.program]:
        print("note: the launcher's own processes outlived it; killed " + named(result.left))
    elif result.left:
        problems.append("processes still running after the command ended: " + named(result.left))
    if case.kind == "good" and case.options.plain and not problems:
        problems += check_plain(case)
    if case.options.plant and case.options.plant != "report":
        problems += planted_problems(case)
    elif report_file(case) is not None:
        problems += check_report(case, result)
    if case.options.placement:
        problems += check_placement(case, result)
    return result, problems


def check_plain(case):
    """The plain example by the same launch line: the same good run, by the same model."""
    plain = dataclasses.replace(case, command=shlex.split(case.options.plain))
    result = run(plain.command, case.options.timeout)
    problems = check_good(plain, result)
    if result.status is None:
        problems.append(f"no end within {case.options.timeout} s")
    if result.left:
        problems.append("processes still running after the command ended: " + named(result.left))
    if problems:
        print("the plain program, by the same launch line:")
        report(plain.command, result, problems)
    else:
        print(f"ok: the plain program by the same launch line: {len(result.out.splitlines())} "
              "lines")
    return ["the plain program differs from the model"] if problems else []


def report(command, result, problems):
    """Prints the outcome; returns the exit status for main."""
    if problems:
        print("command:", " ".join(shlex.quote(c) for c in command))
        print(f"exit status: {result.status}\n--- stdout ---\n{result.out}--- stderr ---\n"
              f"{result.err}---")
        print("\n".join(problems))
        return 1
    print(f"ok: {len(result.out.splitlines())} lines, exit status {result.status}")
    return 0


# --- A case from the command line, or from a row of the table ---

def case_options(parser):
    """The options that describe a case; a table row gives them without the leading "--"."""
    parser.add_argument("--nodes", type=int)
    parser.add_argument("--arg")
    parser.add_argument("--groups", metavar="COUNT[:TEXT],...")
    parser.add_argument("--options", default="", metavar="TEXT",
                        help="range_sum's options, before N, on every node")
    parser.add_argument("--expect", metavar="KIND[=PARAM]")
    parser.add_argument("--alter", metavar="RANK:DELTA")
    parser.add_argument("--line", action="append", default=[], metavar="TEXT")
    parser.add_argument("--line-like", action="append", default=[], metavar="REGEX")
    parser.add_argument("--or-stopped", action="store_true")
    parser.add_argument("--all-speak", action="store_true")
    parser.add_argument("--no-report", action="store_true",
                        help="with --report in --options: the run must write none")
    parser.add_argument("--plant", choices=sorted(PLANTS),
                        help="with --report in --options: what is at FILE before each run "
                        "(planted)")
    parser.add_argument("--remote-hosts", action="store_true",
                        help="the nodes run on test hosts, not on this machine")
    parser.add_argument("--placement", metavar="HOST,HOST,...",
                        help="the host of each node by rank: every node that a line of ours or "
                        "a host line names must be named with it")
    parser.add_argument("--missing", type=int, metavar="RANK",
                        help="with --expect deadline: node 0's line names RANK as missing")
    parser.add_argument("--waiting", metavar="TEXT",
                        help="with --expect deadline: what every gave-up line says it waited in")
    parser.add_argument("--send", metavar="SIGNAL",
                        help="sent to the launcher once every node has announced its block and "
                        "reached its pause")
    parser.add_argument("--after", choices=("total",),
                        help="with --send: once node 0's total is out instead")
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--gone-within", type=float, default=15)
    parser.add_argument("--hosts", default="", metavar="NAME,NAME,...")
    parser.add_argument("--launcher-line", action="append", default=[], metavar="REGEX")
    parser.add_argument("--glued-lines", action="store_true")
    parser.add_argument("--mpmd-line", action="store_true")
    parser.add_argument("--program", default="range_sum",
                        help="the nodes' process name, to tell them from the launcher's")
    parser.add_argument("--plain", metavar="COMMAND",
                        help="a good run's launch line with the plain program, to check too")


def tree_options(parser):
    """What a table row's launch line is made of: this build tree's programs and launcher."""
    parser.add_argument("--table")
    parser.add_argument("--case")
    parser.add_argument("--mpiexec")
    parser.add_argument("--numproc-flag", default="-n")
    parser.add_argument("--range-sum")
    parser.add_argument("--plain-program")
    parser.add_argument("--preload")
    parser.add_argument("--by-rank")
    parser.add_argument("--emulator", default="")
    parser.add_argument("--foreign-mpiexec", default="")
    parser.add_argument("--foreign-program", default="")


# Row keys that say how the launch line is made, beside the case's own options.
ROW_KEYS = ("launch", "fault", "pause", "env", "shell", "node-shell", "launcher-env", "needs",
            "serial")


def read_row(table, name):
    """Returns the tokens of the row named `name`: the name, the node count, then key=value."""
    with open(table) as rows:
        for line in rows:
            if line.strip() and not line.lstrip().startswith("#"):
                tokens = shlex.split(line, comments=True)
                if tokens[0] == name:
                    return tokens
    sys.exit(f"no case {name} in {table}")


def fault_env(spec, pause, preload, alone):
    """The fault library's settings for fault=RANK@MOMENT:HOW[:DELAY_MS]; RANK is a launcher's
    number, or all, which a process started without a launcher (`alone`) always is."""
    target, _, how = spec.partition("@")
    moment, _, how = how.partition(":")
    how, _, delay = how.partition(":")
    env = [f"LD_PRELOAD={preload}", f"RANGE_SUM_KILL_RANK={'all' if alone else target}",
           f"RANGE_SUM_KILL_AT={moment}", f"RANGE_SUM_KILL_SIGNAL={how or 'KILL'}"]
    if delay:
        env.append(f"RANGE_SUM_KILL_DELAY_MS={delay}")
    if pause:
        env.append(f"RANGE_SUM_PAUSE_SECONDS={pause}")
    return env


def row_command(row, tree):
    """The launch line of a table row, from its keys and the tree's programs, and the same line
    with the plain program (None where it would not be the same run)."""
    launch = row.get("launch", ["mpiexec"])[-1]
    alone = launch == "direct"
    env = [value.replace("@preload", tree.preload) for value in row.get("env", [])]
    if "fault" in row:
        env += fault_env(row["fault"][-1], row.get("pause", [""])[-1], tree.preload, alone)
    if "alter" in row:
        rank, _, delta = row["alter"][-1].partition(":")
        env += [f"LD_PRELOAD={tree.preload}", f"RANGE_SUM_ALTER_RANK={'all' if alone else rank}",
                f"RANGE_SUM_ALTER_BY={delta}"]
    env = list(dict.fromkeys(env))  # LD_PRELOAD once
    emulator = shlex.split(tree.emulator)
    args = shlex.split(row["options"][-1]) if "options" in row else []
    args += [row["arg"][-1]] if "arg" in row else []
    wrapper = ["bash", "-c", row["node-shell"][-1], "node"] if "node-shell" in row else []

    def program(path, args):
        return wrapper + (["env", *env] if env else []) + emulator + [path] + args

    nodes = row["nodes"]
    numproc = [tree.mpiexec, tree.numproc_flag]
    plain = None
    if launch == "mpiexec":
        line = numproc + [nodes] + program(tree.range_sum, args)
        plain = numproc + [nodes] + emulator + [tree.plain_program] + args
    elif launch == "direct":
        line, plain = program(tree.range_sum, args), emulator + [tree.plain_program] + args
    elif launch == "foreign":
        line = [tree.foreign_mpiexec, "-n", nodes] + program(tree.range_sum, args)
    elif launch in ("mpmd", "foreign-first", "foreign-later"):
        line = [tree.mpiexec]
        for at, group in enumerate(row["groups"][-1].split(",")):
            count, sep, text = group.partition(":")
            path = tree.range_sum
            if (launch == "foreign-first" and at == 0) or (launch == "foreign-later" and at > 0):
                path = tree.foreign_program
            line += ([":"] if at else []) + [tree.numproc_flag, count] + \
                program(path, shlex.split(text) if sep else [])
    elif launch == "by-rank":
        line = numproc + [nodes, "bash", tree.by_rank, *row["groups"][-1].split(","), "--"] + \
            program(tree.range_sum, [])
    else:
        sys.exit(f"unknown launch {launch}")
    if "shell" in row or "launcher-env" in row or "options" in row or wrapper or env:
        plain = None
    if "shell" in row:
        # A script of its own around the launch line, which it starts with "$@".
        line = ["bash", "-c", row["shell"][-1], "run"] + line
    if "launcher-env" in row:
        line = ["env", *row["launcher-env"]] + line
    return line, plain


def parse_row(tokens, tree):
    """Turns a table row into the command line of a case: its options and its launch line. A
    report FILE of @report goes to a folder of the case's own."""
    if any("@report" in token for token in tokens):
        folder = tempfile.mkdtemp(prefix="range_sum-report.")
        atexit.register(shutil.rmtree, folder, True)
        tokens = [token.replace("@report", os.path.join(folder, "report")) for token in tokens]
    row = {"nodes": tokens[1]}
    for token in tokens[2:]:
        key, sep, value = token.partition("=")
        row.setdefault(key, []).append(value if sep else None)
    command, plain = row_command(row, tree)
    argv = [f"--nodes={tokens[1]}"]
    for key, values in row.items():
        if key in ROW_KEYS or key == "nodes":
            continue
        for value in values:
            # argparse takes a value of "--" for the end of the options: a blank before it
            # keeps it a value, which shlex then drops.
            if key == "options" and value is not None:
                value = " " + value
            argv.append(f"--{key}" if value is None else f"--{key}={value}")
    if row.get("launch", ["mpiexec"])[-1] in ("mpmd", "foreign-first", "foreign-later"):
        argv.append("--mpmd-line")
    if plain is not None and tree.plain_program:
        argv.append("--plain=" + shlex.join(plain))
    return argv + ["--", *command]


def with_host(text):
    """A case's expected line with @host for this machine's host name."""
    return text.replace("@host", HOST)


def node_lines(args):
    """Each node's command line, read by model_command_line, in rank order: --options and --arg
    for every node, or each group's of --groups (its words split as a shell would)."""
    if not args.groups:
        words = shlex.split(args.options) + ([args.arg] if args.arg is not None else [])
        return [model_command_line(words)] * args.nodes
    lines = []
    for group in args.groups.split(","):
        count, sep, text = group.partition(":")
        lines += [model_command_line(shlex.split(text) if sep else [])] * int(count)
    if len(lines) != args.nodes:
        sys.exit(f"--groups describes {len(lines)} nodes, --nodes says {args.nodes}")
    return lines


def main():
    argv = sys.argv[1:]
    if "--table" in argv[:argv.index("--") if "--" in argv else len(argv)]:
        tree_parser = argparse.ArgumentParser()
        tree_options(tree_parser)
        tree = tree_parser.parse_args(argv)
        row = read_row(tree.table, tree.case)
        argv = parse_row(row, tree)
        print("case:", " ".join(shlex.quote(t) for t in row))
    if "--" not in argv:
        sys.exit("usage: check_run.py CASE_OPTIONS... -- COMMAND...")
    split = argv.index("--")
    parser = argparse.ArgumentParser()
    case_options(parser)
    args = parser.parse_args(argv[:split])
    args.line = [with_host(line) for line in args.line]
    args.line_like = [with_host(line) for line in args.line_like]
    command = argv[split + 1:]
    if args.nodes is None or not command:
        parser.error("--nodes and a command are needed")
    lines = node_lines(args)
    texts = [line["n"] for line in lines]
    kind, _, param = (args.expect or "").partition("=")
    if not kind:
        refused = model_refusal(lines)
        kind = "refused" if refused else "altered" if args.alter else "good"
        param = args.alter or ""
    if kind == "altered" and not param:
        param = args.alter or ""
    if problems := expectation_problems(kind, param, args):
        parser.error("; ".join(problems))
    case = Case(args.nodes, lines, kind, param, args, command)
    if args.mpmd_line:
        why = mpmd_crash(command[0])
        if why is not None:
            print(why)
            return 77
    for attempt in range(args.runs):
        if args.runs > 1:
            print(f"run {attempt + 1} of {args.runs}: ", end="")
        result, problems = check_once(case)
        if report(command, result, problems):
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
