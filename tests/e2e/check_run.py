#!/usr/bin/env python3
"""Runs range_sum once and compares what it printed with an independent model of the run.

Usage: check_run.py --nodes P (--arg TEXT | --no-arg | --mpmd COUNT[:TEXT]...) [--timeout S]
                    [what the run must show, below] -- COMMAND...

COMMAND is the whole launch line (mpiexec ... range_sum [TEXT]); the model is told the node
count and the argument separately, so that a launcher that starts the wrong number of processes,
or a binary that does not see its world, shows up as a mismatch. --mpmd describes a launch line
whose nodes get different command lines, in rank order: COUNT nodes with the argument TEXT, or
without an argument where there is no ":TEXT". Whatever the outcome, no process that the command
started may outlive it. When a faulty run (--expect-death, --expect-deadline) is still going at
--timeout, every node (a process named as --program) must have ended by then; the launcher's
own processes are noted and killed.

What the run must show, when it is not a plain good or refused run:
  --alter RANK:DELTA      node RANK's partial sum had DELTA added on its way to node 0 (with
                          --others-stopped, nodes other than node 0 may say that a signal
                          stopped them: the launcher ended them once node 0 had ended)
  --expect-world-mismatch the launcher started processes that MPI did not join into one world
  --expect-mpi-refusal    the MPI library itself refuses to start (no node line at all)
  --expect-death          a node was killed
  --expect-deadline S     a node hangs; the others give up after RANGE_SUM_TIMEOUT=S seconds
                          (with --or-stopped, a node takes a signal at about that moment, and
                          the run may end by that first)
  --expect-early-exit R[:quick_exit]
                          node R called exit(0) (or quick_exit(0)) in the middle of the run: it
                          fails without a total, and node R says so
  --expect-signal SIGNAL  a node took SIGNAL (from the fault library, not from outside the
                          run): it fails without a total, that node says it was stopped by it
                          (or crashed with it, for SEGV, BUS, FPE, ILL, ABRT), and a node run
                          without a launcher dies by it
  --expect-failure S      the run fails with status S, nothing on standard output, and exactly
                          the lines of ours given by --expect-line (none without it)
  --expect-hang           a node hangs and the others have no deadline (one that did not reach
                          them): the run is still going at --timeout, no node has given up or
                          printed a total; then every process of the run is killed
  --expect-refusal TEXT   refused for another reason than the argument; the one line is
                          "range_sum: TEXT"
  --mpmd-line             COMMAND is an MPMD line: where its launcher crashes on every MPMD line
                          (`LAUNCHER -n 1 true : -n 1 true` dies of SIGSEGV), the run cannot
                          show anything of ours, and a note says so in place of the check
  --interrupt SIGNAL      once every node has announced its block (the nodes are cued to wait
                          there), SIGNAL (INT, TERM, ...) is sent to the launcher, the command's
                          own process: the run must fail without a total, its only lines of ours
                          name nodes that a signal stopped, and the launcher and every process it
                          started end within --gone-within seconds (15), also those in the
                          network namespaces named by --hosts NAME,NAME,... (where what ran
                          there before the run, an sshd, is left out)
  --signal-status         with --interrupt, for a command that is the node itself (no launcher):
                          it says once that SIGNAL stopped it and dies by SIGNAL
  --expect-complete       with --interrupt: the signal was one the run was started with ignored
                          (nohup, trap ''), so the run must complete as a good run
  --full-output           with --expect-deadline S (or --expect-failure S): standard output and
                          error are one pipe that is full and never read; the command must still
                          end with status 4 soon after S seconds (with status S within 10 s)
  --runs K                the whole check K times, to catch a race

Under MPICH's hydra (the launch line names mpiexec.hydra) a failed run's status must be one
that a node's own line names (4 for "gave up", 128 + n for "stopped by" or "crashed with"
signal n, 5 for an early exit, 3 for a wrong sum), never 0 and never an OR of two of them:
range_sum tells hydra its status rather than leave it to hydra's accounting.

--launcher-line REGEX (repeatable) names a line that the launcher itself may write to standard
error in any run, a known harmless message of its own: such lines are noted and then left out of
the checks. --glued-lines says that the launcher may glue the part of a node's line that one
read brought to the start of another node's next line, as PMIx's output forwarding did until
openpmix/openpmix#3859 (Open MPI 5 in Debian 13): in a good run such lines are mended, with a
note, where both halves are lines of the model, and then checked as usual.
"""

import argparse
import collections
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1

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


def model_disagreement(texts):
    """Returns node 0's error line when the nodes' arguments differ, else None: it names the
    smallest and the largest reading and the first node with each."""
    readings = [model_reading(t) for t in texts]
    low, high = min(readings), max(readings)
    if low == high:
        return None
    return (f"range_sum: the nodes were given different arguments: node {readings.index(low)} "
            f"has {low[2]}, node {readings.index(high)} has {high[2]}; every node must be "
            "started with the same N")


def model_lines(n, nodes):
    """Returns (announcements by rank, node 0's report lines) for bound n on `nodes` nodes."""
    quotient = abs(n) // nodes * (1 if n >= 0 else -1)  # truncated toward zero
    chunk = quotient + 1
    announcements, sums = [], []
    for rank in range(nodes):
        start, stop = rank * chunk + 1, (rank + 1) * chunk
        last = min(stop, n)
        announcements.append(
            f"Node {rank}: ChunkSize = {chunk}, my_start = {start}, my_stop = {stop}")
        sums.append((start + last) * (last - start + 1) // 2 if last >= start else 0)
    report = [""] + [f"Node {rank}'s numbers summed to {s} " for rank, s in enumerate(sums)]
    report.append(f"Node 0: The total sum is {sum(sums)}")
    assert sum(sums) == (n * (n + 1) // 2 if n > 0 else 0)
    return announcements, report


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


def alive_in_session(session, but=()):
    """Returns (pid, name) for every process of the session that still runs."""
    found = []
    for pid, state in session_processes(session).items():
        if pid in but or state in "ZX":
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
    """Runs command in a session of its own, so that a hung launcher and its children all die.
    With full_output, its standard output and error are one pipe that is full and never read.

    Returns (status, stdout, stderr, at_timeout, left_behind): status is None when the run was
    killed at the timeout, at_timeout lists the (pid, name) of the session's processes that were
    still running then, and left_behind those still running a few seconds after the command
    ended. Every process of the session is killed in the end."""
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
            os.close(reader)
            out, err = b"", b""
        else:
            out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        alive = alive_in_session(proc.pid)
        kill_session(proc.pid)
        remove_session_folders(proc.pid)
        if full_output:
            proc.wait()
            os.close(reader)
            return None, "", "", alive, []
        try:
            out, err = proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            # Something that left the session still holds the output open.
            proc.stdout.close()
            proc.stderr.close()
            proc.wait()
            out, err = b"", b"(the output was still held open by a process outside the run)\n"
        return None, out.decode(errors="replace"), err.decode(errors="replace"), alive, []
    # A launcher may return while its children are still on their way out; give them a moment.
    deadline = time.monotonic() + 5
    left = alive_in_session(proc.pid)
    while left and time.monotonic() < deadline:
        time.sleep(0.1)
        left = alive_in_session(proc.pid)
    kill_session(proc.pid)
    remove_session_folders(proc.pid)
    return (proc.returncode, out.decode(errors="replace"), err.decode(errors="replace"), [],
            left)


def named(processes):
    return ", ".join(f"{pid} ({name})" for pid, name in processes)


def processes_in_hosts(hosts):
    """Returns (pid, "name on HOST") for every process left in the given network namespaces."""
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


def run_interrupted(command, timeout, signum, nodes, within, hosts):
    """Runs command in a session of its own, sends signum to its process once `nodes` blocks are
    announced, and watches the run end.

    Returns (status, stdout, stderr, problems, program): status is None when the launcher
    outlived `within` seconds after the signal; program is the launcher's executable. Every
    process of the session is killed in the end."""
    # What ran on the hosts before (their sshd, say) is not the run's.
    before = {pid for pid, _ in processes_in_hosts(hosts)}
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)
    out, err, announced = [], [], threading.Event()

    def read_out():
        count = 0
        for line in proc.stdout:
            out.append(line)
            if line.startswith(b"Node ") and b": ChunkSize = " in line:
                count += 1
                if count == nodes:
                    announced.set()

    def read_err():
        err.extend(proc.stderr)

    readers = [threading.Thread(target=f, daemon=True) for f in (read_out, read_err)]
    for reader in readers:
        reader.start()
    problems = []
    if not announced.wait(timeout):
        problems.append(f"not every node announced its block within {timeout} s")
    try:
        with open(f"/proc/{proc.pid}/comm") as comm:
            launcher = comm.read().strip()
        program = os.path.basename(os.readlink(f"/proc/{proc.pid}/exe"))
    except OSError:
        launcher = program = "(gone)"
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
    return (status, b"".join(out).decode(errors="replace"), b"".join(err).decode(errors="replace"),
            problems, program)


def mpmd_crash(launcher):
    """Returns a note when the launcher crashes on any MPMD line, else None."""
    probe = [launcher, "-n", "1", "true", ":", "-n", "1", "true"]
    status, _out, err, _alive, _left = run(probe, 60)
    if status not in (-signal.SIGSEGV, 128 + signal.SIGSEGV):
        return None
    version = subprocess.run([launcher, "--version"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             timeout=60).stdout.strip().splitlines()
    name = version[0] if version else launcher
    return (f"note: not run: this launcher ({name}) crashes on every MPMD line, as "
            f"`{' '.join(probe)}` shows (status {status}, SIGSEGV; a known fault of Open MPI 5's "
            "launcher where it is built against an external PMIx, as in Debian 13). The same "
            "nodes' arguments are tested through one command line per node (e2e.by-rank.).")


# A node that a signal stopped (by the launcher's number before it joined MPI's world), and one
# that crashed.
STOPPED = re.compile(r"range_sum: node ([0-9]+) stopped by (SIG[A-Z0-9]+)")
CRASHED = re.compile(r"range_sum: node ([0-9]+) crashed with (SIG[A-Z]+)")
CRASH_SIGNALS = ("SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGABRT")


def our_error_lines(err):
    return [line for line in err.splitlines() if line.startswith("range_sum: ")]


def launcher_of(command):
    """Returns "hydra" when the command starts its nodes with MPICH's mpiexec, "other" for
    another launcher, None when it starts range_sum itself."""
    for word in command:
        path = word if "/" in word else shutil.which(word)
        if path is None or not os.path.isfile(path):
            continue
        name = os.path.basename(os.path.realpath(path))
        if name.startswith("mpiexec.hydra"):
            return "hydra"
        if name.startswith(("mpiexec", "mpirun", "orterun", "prterun", "srun")):
            return "other"
    return None


def named_statuses(lines):
    """The exit statuses that these lines of ours say their nodes ended with."""
    statuses = set()
    for line in lines:
        if m := STOPPED.fullmatch(line) or CRASHED.fullmatch(line):
            statuses.add(128 + signal.Signals[m.group(2)])
        elif re.fullmatch(r"range_sum: node [0-9]+ gave up after [0-9]+ s", line):
            statuses.add(4)
        elif " ended before its run was complete: " in line:
            statuses.add(5)
        elif re.fullmatch(r"range_sum: node [0-9]+ sent -?[0-9]+, expected -?[0-9]+", line) or \
                line.startswith("range_sum: the launcher started "):
            statuses.add(3)
        elif " could not write its output" in line or " could not make a thread " in line:
            statuses.add(1)
    return statuses


def hydra_status(command, status, err):
    """Under hydra, a failed run's status must be one that a node's line names."""
    if launcher_of(command) != "hydra" or status is None:
        return []
    named = named_statuses(our_error_lines(err))
    if status not in named:
        return [f"hydra's status {status} is none that a node's line names ({sorted(named)}): "
                "an OR of statuses, or one lost"]
    return []


def check_refusal(err, status, out, problems, expected_line=None):
    """A refused run: nothing on standard output, one line of ours on standard error, status 2."""
    ours = our_error_lines(err)
    if out:
        problems.append("a refused run printed on standard output")
    if len(ours) != 1:
        problems.append(f"expected one 'range_sum: ' line on standard error, got {len(ours)}")
    elif expected_line is not None and ours[0] != expected_line:
        problems.append(f"expected the error line\n  {expected_line}")
    elif expected_line is None and ("-2147483648" not in ours[0] or "2147483647" not in ours[0]):
        problems.append("the error line does not say which values are accepted")
    if status != 2:
        problems.append(f"exit status {status}, expected 2")
    return problems


def find_glued_line(lines, expected):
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
                if lines[rest] in excess and missing[joined] > (joined == other):
                    return at, fragment, other, rest
    return None


def mend_glued_lines(lines, expected):
    """Undoes the one way a launcher with PMIx's forwarding fault mixes its nodes' lines: when a
    read of one node's output ends within a line, that fragment is put before the next output of
    any node, and the rest of the line follows on its own, so "Node 176" + "Node 235: ChunkSize
    = ..." and later "'s numbers summed to ...". Returns (the lines, each such line split back
    and its rest joined to it again at the rest's place, the glued lines as printed). A line is
    mended only where both halves and the line it was glued to are lines the model expects and
    the output lacks; anything else stays as printed, for the checks to find."""
    lines = list(lines)
    glued = []
    while (found := find_glued_line(lines, expected)) is not None:
        at, fragment, other, rest = found
        glued.append(lines[at])
        lines[at], lines[rest] = other, fragment + lines[rest]
    return lines, glued


def check(texts, nodes, status, out, err, alter=None, glued_lines=False, others_stopped=False):
    """Returns a list of the ways the run differs from the model. `texts` holds each node's
    argument text in rank order (None: no argument); `alter` is (rank, delta) when that node's
    partial sum was altered on its way to node 0, and with `others_stopped` lines that say a
    signal stopped a node other than node 0 are allowed beside its line (a launcher that ends the
    job when node 0 ends). With `glued_lines`, lines that the launcher glued together are first
    mended (mend_glued_lines), with a note."""
    problems = []
    out_lines = out.split("\n")
    if out_lines[-1] != "":
        problems.append("standard output does not end with a newline")
    out_lines = out_lines[:-1]
    disagreement = model_disagreement(texts)
    if disagreement is not None:
        return check_refusal(err, status, out, problems, disagreement)
    n = model_bound(texts[0])
    if n is None:
        return check_refusal(err, status, out, problems)

    announcements, report = model_lines(n, nodes)
    expected_err, expected_status = [], 0
    if alter is not None:
        rank, delta = alter
        wrap = lambda v: (v + 2**63) % 2**64 - 2**63  # a 64-bit integer, as it travels
        sent = wrap(int(report[1 + rank].split()[-1]) + delta)
        total = wrap(int(report[-1].split()[-1]) + delta)
        expected = int(report[1 + rank].split()[-1])
        report[1 + rank] = f"Node {rank}'s numbers summed to {sent} "
        report[-1] = f"Node 0: The total sum is {total}"
        expected_err = [f"range_sum: node {rank} sent {sent}, expected {expected}"]
        expected_status = 3
    if glued_lines:
        out_lines, glued = mend_glued_lines(out_lines, announcements + report)
        if glued:
            print(f"note: the launcher glued part of a line to the start of another node's line "
                  f"{len(glued)} times, the rest of it printed as a line of its own (PMIx's "
                  "output forwarding before openpmix/openpmix#3859, as in Debian 13); mended "
                  f"before the checks, such as {glued[0]!r}")
    totals = [line for line in out_lines if line.startswith("Node 0: The total sum is ")]
    if nodes > 1 and len(totals) == nodes:
        problems.append(f"{nodes} processes each ran as node 0 of a world of one: the launcher "
                        "does not belong to the MPI that the program was built with")
    if collections.Counter(out_lines) != collections.Counter(announcements + report):
        problems.append("the lines printed are not the expected multiset")
    others = set(announcements[1:])
    node0 = [line for line in out_lines if line not in others]
    if node0 != [announcements[0]] + report:
        problems.append("node 0's lines are not in the expected order")
    if alter is None and err:
        problems.append("a good run wrote to standard error")
    ours = our_error_lines(err)
    if others_stopped:
        ours = [line for line in ours
                if not ((m := STOPPED.fullmatch(line)) and m.group(1) != "0")]
    if alter is not None and ours != expected_err:
        problems.append(f"expected exactly this line of ours on standard error: {expected_err[0]}")
    if status != expected_status:
        problems.append(f"exit status {status}, expected {expected_status}")
    if problems:
        problems.append("expected lines:\n" + "\n".join(announcements + report))
    return problems


def check_world_mismatch(nodes, status, out, err):
    """Copies that MPI did not join into one world: each must refuse, and one of them says so.
    Nodes that the launcher then stopped (in their start-up, waiting for the others) may say so
    too."""
    problems = []
    ours = [line for line in our_error_lines(err) if not STOPPED.fullmatch(line)]
    if out:
        problems.append("copies outside a common world printed on standard output")
    if len(ours) != 1:
        problems.append(f"expected one 'range_sum: ' line on standard error, got {len(ours)}")
    elif f"the launcher started {nodes} processes" not in ours[0] or "--mpi=" not in ours[0]:
        problems.append("the error line does not give the launch's size and the usual causes")
    if status != 3:
        problems.append(f"exit status {status}, expected 3")
    return problems


def check_mpi_refusal(status, out):
    """The MPI library refused to start the processes: a failure, and no report of any kind."""
    problems = []
    if status == 0:
        problems.append("a run that MPI refused exited with status 0")
    if any(line.startswith("Node ") for line in out.splitlines()):
        problems.append("a run that MPI refused printed node lines")
    return problems


def check_death(text, nodes, status, out):
    """Returns the ways a run in which one node was killed differs from what it must do."""
    problems = []
    if status == 0:  # None: the launcher had to be killed, so it reported nothing
        problems.append("a run that lost a node exited with status 0")
    elif status in (126, 127):  # the shell's own: what was to run could not be started at all
        problems.append(f"status {status}: the launch itself could not be started")
    return problems + check_cut_short(text, nodes, out)


def check_cut_short(text, nodes, out):
    """A run that was ended before its report: no total, and only lines that the model knows."""
    problems = []
    announcements, report = model_lines(model_bound(text), nodes)
    if report[-1] in out.splitlines():
        problems.append("a run that was cut short printed a total")
    # The launcher may report the death on standard output (MPICH's hydra does); only lines in
    # our own form must match the model.
    stray = [line for line in out.splitlines()
             if line.startswith("Node ") and line not in announcements + report]
    if stray:
        problems.append(f"node lines the model does not know: {stray}")
    return problems


def check_deadline(text, nodes, seconds, status, out, err, or_stopped=False):
    """A node hung: the others must give up at the deadline, each saying so, and the run fail.
    A node that the launcher ended first, once another had given up, may say so instead. With
    `or_stopped`, a node took a signal at about the deadline: the run may end by that first."""
    problems = check_death(text, nodes, status, out)
    gave_up = re.compile(rf"range_sum: node ([0-9]+) gave up after {seconds} s")
    ours = our_error_lines(err)
    ranks, gave_up_ranks = [], []
    for line in ours:
        match = gave_up.fullmatch(line) or STOPPED.fullmatch(line)
        if match is None:
            problems.append(f"an error line that is not a deadline's: {line}")
            continue
        ranks.append(int(match.group(1)))
        if match.re is gave_up:
            gave_up_ranks.append(ranks[-1])
    if not gave_up_ranks and not (or_stopped and ranks):
        problems.append("no node said that it gave up")
    if len(set(ranks)) != len(ranks) or any(r >= nodes for r in ranks):
        problems.append(f"the nodes that gave up are not distinct nodes of the run: {ranks}")
    return problems


def check_early_exit(text, nodes, rank, call, status, out, err):
    """Node `rank` made `call` (exit(0), quick_exit(0)) in the middle of the run: the run fails,
    without a total, and that node says so; a node that the launcher then ended may say that
    instead."""
    problems = check_death(text, nodes, status, out)
    called = "quick_exit()" if call.startswith("quick_exit") else call
    expected = (f"range_sum: node {rank} ended before its run was complete: something called "
                f"{called}")
    ours = our_error_lines(err)
    if ours.count(expected) != 1:
        problems.append(f"expected this line once: {expected}")
    others = [line for line in ours if line != expected and not STOPPED.fullmatch(line)]
    if others:
        problems.append(f"other lines of ours: {others}")
    return problems


def check_interrupted(text, nodes, status, out, err):
    """An interrupted run fails without a total, never with status 0; the only lines of ours say
    which nodes a signal ended, each once. (A launcher may kill a node before its line is out.)
    A node's own status for each signal is what the runs by hand, without a launcher, check."""
    problems = check_cut_short(text, nodes, out)
    ours = our_error_lines(err)
    stopped = [STOPPED.fullmatch(line) for line in ours]
    if not all(stopped):
        problems.append("lines of ours that do not name a stopped node: " +
                        str([line for line, m in zip(ours, stopped) if not m]))
    ranks = [int(m.group(1)) for m in stopped if m]
    if len(set(ranks)) != len(ranks) or any(r >= nodes for r in ranks):
        problems.append(f"the stopped nodes are not distinct nodes of the run: {ranks}")
    if status == 0:
        problems.append("an interrupted run exited with status 0")
    return problems


def check_signal(text, nodes, name, direct, status, out, err):
    """A node took the signal `name` (SIGQUIT, SIGSEGV, ...) in the middle of the run: the run
    fails without a total; that node says it was stopped by it, or crashed with it, and, run
    without a launcher, dies by it. Nodes that the launcher then ended may say so."""
    problems = check_death(text, nodes, status, out)
    ours = our_error_lines(err)
    pattern = CRASHED if name in CRASH_SIGNALS else STOPPED
    took = [m for m in map(pattern.fullmatch, ours) if m and m.group(2) == name]
    if len(took) != 1:
        problems.append(f"expected one line of a node that {name} "
                        f"{'crashed' if pattern is CRASHED else 'stopped'}, got {len(took)}")
    others = [line for line in ours if not STOPPED.fullmatch(line) and not CRASHED.fullmatch(line)]
    if others:
        problems.append(f"other lines of ours: {others}")
    if direct and status != -signal.Signals[name]:
        problems.append(f"exit status {status}: the node did not die by {name}")
    return problems


def check_failure(expected_status, expected_lines, status, out, err):
    """A run that fails with one status, nothing on standard output and exactly these lines."""
    problems = []
    if out:
        problems.append("a failed run printed on standard output")
    if our_error_lines(err) != expected_lines:
        problems.append("expected exactly these lines of ours: " + repr(expected_lines))
    if status != expected_status:
        problems.append(f"exit status {status}, expected {expected_status}")
    return problems


def check_hang(text, nodes, seconds, status, out, err):
    """A node hung and no other had a deadline: nothing may have ended the run or spoken."""
    problems = check_cut_short(text, nodes, out)
    if status is not None:
        problems.append(f"the run ended with status {status} within {seconds} s; it should "
                        "still have been waiting for the hung node")
    if our_error_lines(err):
        problems.append("a node gave up or failed, so it had a deadline after all")
    return problems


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


def node_texts(args):
    """Each node's argument text in rank order, from --arg, --no-arg or --mpmd."""
    if not args.mpmd:
        return [None if args.no_arg else args.arg] * args.nodes
    texts = []
    for group in args.mpmd:
        count, sep, text = group.partition(":")
        texts += [text if sep else None] * int(count)
    if len(texts) != args.nodes:
        sys.exit(f"--mpmd describes {len(texts)} nodes, --nodes says {args.nodes}")
    return texts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nodes", type=int, required=True)
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--arg")
    group.add_argument("--no-arg", action="store_true")
    group.add_argument("--mpmd", action="append", metavar="COUNT[:TEXT]")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--alter", metavar="RANK:DELTA")
    parser.add_argument("--program", default="range_sum",
                        help="the nodes' process name, to tell them from the launcher's")
    expect = parser.add_mutually_exclusive_group()
    expect.add_argument("--expect-world-mismatch", action="store_true")
    expect.add_argument("--expect-mpi-refusal", action="store_true")
    expect.add_argument("--expect-death", action="store_true")
    expect.add_argument("--expect-deadline", type=int, metavar="S")
    expect.add_argument("--expect-early-exit", metavar="RANK[:quick_exit]")
    expect.add_argument("--expect-signal", metavar="SIGNAL")
    expect.add_argument("--expect-failure", type=int, metavar="STATUS")
    expect.add_argument("--expect-refusal", metavar="TEXT")
    expect.add_argument("--expect-hang", action="store_true")
    expect.add_argument("--interrupt", metavar="SIGNAL")
    parser.add_argument("--signal-status", action="store_true",
                        help="with --interrupt: the command is the node itself")
    parser.add_argument("--expect-line", action="append", default=[], metavar="TEXT",
                        help="with --expect-failure: a line of ours that the run must write")
    parser.add_argument("--or-stopped", action="store_true",
                        help="with --expect-deadline: a node may have been stopped first")
    parser.add_argument("--others-stopped", action="store_true",
                        help="with --alter: nodes other than node 0 may say a signal stopped them")
    parser.add_argument("--expect-complete", action="store_true",
                        help="with --interrupt: the signal is ignored, the run completes")
    parser.add_argument("--full-output", action="store_true",
                        help="with --expect-deadline or --expect-failure: standard output and "
                        "error are a full pipe")
    parser.add_argument("--gone-within", type=float, default=15)
    parser.add_argument("--hosts", default="", metavar="NAME,NAME,...")
    parser.add_argument("--mpmd-line", action="store_true")
    parser.add_argument("--runs", type=int, default=1, help="repeat the check, to catch a race")
    parser.add_argument("--launcher-line", action="append", default=[], metavar="REGEX")
    parser.add_argument("--glued-lines", action="store_true",
                        help="the launcher may glue part of one node's line to another's")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    if args.full_output and args.expect_deadline is None and args.expect_failure is None:
        parser.error("--full-output needs --expect-deadline or --expect-failure")
    texts = node_texts(args)
    alter = tuple(int(v) for v in args.alter.split(":")) if args.alter else None
    for attempt in range(args.runs):
        if args.runs > 1:
            print(f"run {attempt + 1} of {args.runs}: ", end="")
        failed = check_once(args, texts, alter)
        if failed:
            return failed
    return 0


def check_once(args, texts, alter):
    """Runs the command once and checks it as the arguments say; returns main's status."""
    if args.interrupt:
        signum = signal.Signals["SIG" + args.interrupt.removeprefix("SIG")]
        hosts = [h for h in args.hosts.split(",") if h]
        status, out, err, problems, _launcher = run_interrupted(
            args.command, args.timeout, signum, args.nodes, args.gone_within, hosts)
        err = drop_launcher_lines(err, args.launcher_line)
        if args.expect_complete:
            problems += check(texts, args.nodes, status, out, err)
            return report(args.command, status, out, err, problems)
        problems += check_interrupted(texts[0], args.nodes, status, out, err)
        problems += hydra_status(args.command, status, err)
        if args.signal_status:
            expected = f"range_sum: node 0 stopped by {signal.Signals(signum).name}"
            if our_error_lines(err) != [expected]:
                problems.append(f"expected exactly this line of ours: {expected}")
            if status != -signum:
                problems.append(f"exit status {status}: the node did not die by "
                                f"{signal.Signals(signum).name}")
        return report(args.command, status, out, err, problems)

    if args.full_output:
        # A node must not wait on its own line: the command ends soon after the deadline, or at
        # once with its status.
        wait = args.expect_deadline if args.expect_deadline is not None else 0
        expected = 4 if args.expect_deadline is not None else args.expect_failure
        started = time.monotonic()
        status, out, err, at_timeout, _ = run(args.command, wait + 10, True)
        took = time.monotonic() - started
        problems = []
        if status is None:
            problems.append(f"still running {took:.1f} s after it started (deadline: {wait} s): "
                            + named(at_timeout))
        elif status != expected:
            problems.append(f"exit status {status}, expected {expected}")
        else:
            print(f"ended {took:.1f} s after it started")
        return report(args.command, status, out, err, problems)

    if args.mpmd_line:
        note = mpmd_crash(args.command[0])
        if note is not None:
            print(note)
            return 0

    status, out, err, at_timeout, left = run(args.command, args.timeout)
    err = drop_launcher_lines(err, args.launcher_line)
    faulty = (args.expect_death or args.expect_deadline is not None or
              args.expect_early_exit is not None or args.expect_signal is not None)
    nodes_alive = [p for p in at_timeout if p[1] == args.program]
    if args.expect_hang:
        problems = check_hang(texts[0], args.nodes, args.timeout, status, out, err)
        if status is None:
            print(f"note: still waiting at {args.timeout} s, as it must; killed " +
                  named(at_timeout))
    elif status is None and not (faulty and not nodes_alive):
        problems = [f"no end within {args.timeout} s; killed " + named(at_timeout)]
    elif faulty:
        if status is None:
            # Every node has ended, as a failed run must; what is left is the launcher's, which
            # may wait forever on a host it cannot reach, or deadlock in its own teardown (Open
            # MPI 4.1.4's mpiexec after a killed process).
            print(f"note: every node had ended by {args.timeout} s but the launcher had not; "
                  "killed " + named(at_timeout))
        if args.expect_death:
            problems = check_death(texts[0], args.nodes, status, out)
        elif args.expect_early_exit is not None:
            rank, _, call = args.expect_early_exit.partition(":")
            problems = check_early_exit(texts[0], args.nodes, int(rank), call or "exit(0)",
                                        status, out, err)
        elif args.expect_signal is not None:
            name = "SIG" + args.expect_signal.removeprefix("SIG")
            problems = check_signal(texts[0], args.nodes, name,
                                    launcher_of(args.command) is None, status, out, err)
        else:
            problems = check_deadline(texts[0], args.nodes, args.expect_deadline, status, out,
                                      err, args.or_stopped)
        if not args.expect_death:
            problems += hydra_status(args.command, status, err)
    elif args.expect_world_mismatch:
        problems = check_world_mismatch(args.nodes, status, out, err)
    elif args.expect_mpi_refusal:
        problems = check_mpi_refusal(status, out)
    elif args.expect_refusal is not None:
        problems = check_refusal(err, status, out, [], "range_sum: " + args.expect_refusal)
    elif args.expect_failure is not None:
        problems = check_failure(args.expect_failure, args.expect_line, status, out, err)
    else:
        problems = check(texts, args.nodes, status, out, err, alter, args.glued_lines,
                         args.others_stopped)
    if faulty and left and not [p for p in left if p[1] == args.program]:
        print("note: the launcher's own processes outlived it; killed " + named(left))
    elif left:
        problems.append("processes still running after the command ended: " + named(left))
    return report(args.command, status, out, err, problems)


def report(command, status, out, err, problems):
    """Prints the outcome; returns the exit status for main."""
    if problems:
        print("command:", " ".join(repr(c) for c in command))
        print(f"exit status: {status}\n--- stdout ---\n{out}--- stderr ---\n{err}---")
        print("\n".join(problems))
        return 1
    print(f"ok: {len(out.splitlines())} lines, exit status {status}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
