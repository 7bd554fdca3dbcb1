#!/usr/bin/env python3
"""Runs range_sum in the contexts of a site's tools, with the lines that doc/sites.md and the
files of examples/sites/ give for each, read from the page and the files themselves, and holds
each line's rule against real good and failed runs.

Usage: sites_test.py CONTEXT --doc doc/sites.md --source SOURCE_TREE --program RANGE_SUM
                     --mpiexec MPIEXEC --preload KILL_RANK_LIBRARY --check-run CHECK_RUN

CONTEXT is one of
  nhc        examples/sites/nhc.conf: its command run as NHC runs it (as root, on the node alone,
             in NHC's environment, ended at the line's limit), its status and line rules applied
  easybuild  the easyconfig's sanity command run as EasyBuild runs it (a shell, an empty
             temporary folder, OMPI_MCA_rmaps_base_oversubscribe=1, range_sum and mpirun on
             PATH); also with an mpirun that is a script exiting 2, as Spack's for Slurm
  reframe    the ReFrame check's sanity function, evaluated as ReFrame evaluates it (a model of
             its sanity functions as its documentation gives them), on runs under the launcher:
             a failed run must fail with the run's range_sum: line as the reason; and its
             pattern on the launcher's log cut short at its end as a nearly full disk cuts it
             (the total line without its newline, or cut inside its number), which must fail
             both the rule and the pattern alone (as root: a private tmpfs of one page)
  logs       the page's rule for a script that reads a log (the line, and a log that ends with
             its newline) on the logs of good and failed runs and on a log cut short; and its
             --report lines, run as they stand, on good and failed runs (a node 0 killed after
             its report leaves a passed report, which the lines' status half fails), and
             without their rm over a passed report left from an earlier run
  leftovers  a plain shell with SLURM_JOB_ID, SLURM_NTASKS and SLURM_PROCID left over from a
             job: under the launcher and without one, a normal run as the independent model has it
  cpus       NHC's command, EasyBuild's sanity command and run.sh (its build stubbed out, its
             launch as it stands) started under a CPU mask (taskset): every node's CPUs, as its
             --hosts line gives them, within the mask; and, to show that the check can fail, the
             launcher's default placement where Open MPI 4 puts nodes outside the mask

The failed runs are made by the fault tests' preloaded library: a partial sum altered on its
way to node 0 (a wrong total, status 3), node 0 killed once the run is over (the right total,
then a failed status), a node stopped before its sum is sent (a hang). Each must fail the
line's rule; where the doc says that half of the rule alone would pass one, that is shown too.
"""

import argparse
import ast
import json
import os
import re
import shlex
import stat
import subprocess
import sys
import tempfile
import time

N = 1000
TOTAL = N * (N + 1) // 2  # the model's total, 500500

# The settings of the test environment that a tool's own environment keeps too (Open MPI's for
# root and for IPv4, the sanitizers' where they are set): NHC runs with an environment of its own.
TEST_SETTINGS = re.compile(r"^(OMPI_|PRTE_|ASAN_|LSAN_|UBSAN_)")


def fault_env(preload, fault, ranks):
    """The environment that makes a run fail as `fault` says; ranks: 1 for a run alone."""
    base = {"LD_PRELOAD": preload}
    if fault == "good":
        return {}
    if fault == "altered":
        # One sum one too large: a singleton's only rank is "all" to the library.
        return {**base, "RANGE_SUM_ALTER_RANK": "all" if ranks == 1 else str(ranks - 1),
                "RANGE_SUM_ALTER_BY": "1"}
    if fault == "killed after the report":
        return {**base, "RANGE_SUM_KILL_RANK": "all" if ranks == 1 else "0",
                "RANGE_SUM_KILL_AT": "finalized", "RANGE_SUM_KILL_SIGNAL": "KILL"}
    if fault == "hung":
        return {**base, "RANGE_SUM_KILL_RANK": "all" if ranks == 1 else "0",
                "RANGE_SUM_KILL_AT": "gather", "RANGE_SUM_KILL_SIGNAL": "STOP"}
    raise ValueError(fault)


def code_blocks(doc):
    """The fenced code blocks of a Markdown page, as texts."""
    return re.findall(r"^```[^\n]*\n(.*?)^```", doc, re.M | re.S)


def block_with(doc, needle):
    """The one code block of the page that holds needle; exits when there is not exactly one."""
    found = [b for b in code_blocks(doc) if needle in b]
    if len(found) != 1:
        sys.exit(f"doc/sites.md: expected one code block with {needle!r}, found {len(found)}")
    return found[0]


def nhc_lines(conf):
    """(exports, limit, status, regex, command) of an NHC configuration's lines: the variables
    its `* || export NAME=VALUE` lines set, then its one check_cmd_output line; comments and
    blank lines are NHC's to skip."""
    exports, check = {}, None
    for line in conf.splitlines():
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        target, sep, command = line.partition("||")
        if target.strip() != "*" or not sep:
            sys.exit(f"not an NHC line for every host: {line}")
        words = shlex.split(command)
        if words[0] == "export" and len(words) == 2 and "=" in words[1]:
            name, _, value = words[1].partition("=")
            exports[name] = value
        elif words[0] == "check_cmd_output" and check is None:
            check = words
        else:
            sys.exit(f"not an NHC line this test knows: {line}")
    if check is None:
        sys.exit("no check_cmd_output line in the NHC configuration")
    return (exports, *check_cmd_output(check))


def check_cmd_output(words):
    """(limit, status, regex, command) of a check_cmd_output line's words."""
    options, rest = {}, words[1:]
    while rest and rest[0] in ("-t", "-r", "-m"):
        options[rest[0]] = rest[1]
        rest = rest[2:]
    match = options.get("-m", "")
    if not (match.startswith("/") and match.endswith("/")):
        sys.exit(f"check_cmd_output's -m is not a /regular expression/: {match}")
    return float(options.get("-t", 5)), options.get("-r"), match[1:-1], rest


def easybuild_commands(doc):
    """The easyconfig's sanity_check_commands, as Python reads the list."""
    block = block_with(doc, "sanity_check_commands")
    return ast.literal_eval(block.split("=", 1)[1].strip())


def reframe_rule(doc):
    """(pattern, validate) of the page's ReFrame check: the pattern of its assert_found on the
    standard output, and its sanity function as a function of the check's `self`."""
    block = block_with(doc, "@sanity_function")
    found = re.search(r"sn\.assert_found\((r'[^']*'), self\.stdout\)", block)
    if not found:
        sys.exit("the ReFrame check has no assert_found on its standard output")
    names = {"sn": ReframeSanity, "sanity_function": lambda function: function}
    exec(block, names)  # noqa: S102 (the page's own snippet)
    return ast.literal_eval(found.group(1)), names["validate"]


class SanityError(Exception):
    """A failed sanity check, with ReFrame's reason for it."""


class Deferred:
    """A deferred expression, as ReFrame's sanity functions make them: a function and its
    arguments, evaluated (deferred arguments, keyword ones too, first) when its value is wanted,
    by ReFrame or by bool(), iter() or str() on it; + and [] on it defer too."""

    def __init__(self, function, *args, **kwargs):
        self.function, self.args, self.kwargs = function, args, kwargs

    def evaluate(self):
        value = self.function(*(evaluate(a) for a in self.args),
                              **{k: evaluate(v) for k, v in self.kwargs.items()})
        return evaluate(value)

    def __bool__(self):
        return bool(self.evaluate())

    def __iter__(self):
        return iter(self.evaluate())

    def __str__(self):
        return str(self.evaluate())

    def __add__(self, other):
        return Deferred(lambda a, b: a + b, self, other)

    def __radd__(self, other):
        return Deferred(lambda a, b: b + a, self, other)

    def __getitem__(self, key):
        return Deferred(lambda a, k: a[k], self, key)


def evaluate(value):
    return value.evaluate() if isinstance(value, Deferred) else value


def deferrable(function):
    return staticmethod(lambda *args, **kwargs: Deferred(function, *args, **kwargs))


def reason(message, *args):
    """ReFrame's message of a failed assertion: the message formatted with the assertion's
    arguments ({0}, {1}), as it stands where it names none that there are."""
    try:
        return message.format(*args)
    except (IndexError, KeyError):
        return message


def read_text(filename):
    """A file of the stage folder; one that cannot be read fails the check, as in ReFrame."""
    try:
        with open(filename, encoding="utf-8") as f:
            return f.read()
    except OSError as e:
        raise SanityError(f"{filename}: {e.strerror}") from None


class ReframeSanity:
    """The sanity functions of ReFrame's `sn` that a check of range_sum's may use, as ReFrame's
    documentation gives them: patterns are searched with re.MULTILINE over the whole file."""

    @staticmethod
    def _assert_eq(a, b, msg=None):
        if a != b:
            raise SanityError(reason(msg or "{0} != {1}", a, b))
        return True

    @staticmethod
    def _assert_found(patt, filename, msg=None, encoding="utf-8"):
        del encoding
        if not re.search(patt, read_text(filename), re.M):
            raise SanityError(reason(msg or f"pattern {patt!r} not found in {filename!r}", patt))
        return True

    @staticmethod
    def _extractall(patt, filename, tag=0, conv=None, encoding="utf-8"):
        del encoding
        values = [m.group(tag) for m in re.finditer(patt, read_text(filename), re.M)]
        return [conv(v) for v in values] if conv else values

    @staticmethod
    def _extractsingle(patt, filename, tag=0, conv=None, item=0, encoding="utf-8"):
        try:
            return ReframeSanity._extractall(patt, filename, tag, conv, encoding)[item]
        except IndexError:
            raise SanityError(f"not enough matches of pattern {patt!r} in file {filename!r} so "
                              f"as to extract item {item!r}") from None

    all = deferrable(lambda iterable: all(iterable))
    any = deferrable(lambda iterable: any(iterable))
    assert_eq = deferrable(_assert_eq.__func__)
    assert_found = deferrable(_assert_found.__func__)
    extractall = deferrable(_extractall.__func__)
    extractsingle = deferrable(_extractsingle.__func__)
    getitem = deferrable(lambda container, item: container[item])
    count = deferrable(lambda iterable: len(list(iterable)))
    defer = deferrable(lambda x: x)


class ReframeJob:
    """What a ReFrame check's `self` gives its sanity function once the job has run: the job's
    exit code, and its output files by their names in the stage folder (deferred)."""

    def __init__(self, status):
        self.job = type("Job", (), {"exitcode": status})()
        self.stdout = Deferred(lambda: "rfm_job.out")
        self.stderr = Deferred(lambda: "rfm_job.err")


def reframe_verdict(validate, status, out, err, tmp):
    """None where the check passes the run, else its reason: the sanity function called once the
    job is over, its result evaluated in a stage folder that holds the job's output files."""
    stage = tempfile.mkdtemp(dir=tmp)
    for name, text in (("rfm_job.out", out), ("rfm_job.err", err)):
        with open(os.path.join(stage, name), "w") as f:
            f.write(text)
    here = os.getcwd()
    try:
        result = validate(ReframeJob(status))
        os.chdir(stage)
        return None if evaluate(result) else "the sanity function gave False"
    except SanityError as e:
        return str(e)
    finally:
        os.chdir(here)


def tool_bin(folder, program, mpirun):
    """A folder with range_sum and mpirun in it, for the front of PATH; mpirun is the build's
    launcher, or the text of a script. The launcher is exec'd by its own path, since hydra
    looks for its proxy beside the path it was started by."""
    os.makedirs(folder)
    os.symlink(program, os.path.join(folder, "range_sum"))
    path = os.path.join(folder, "mpirun")
    if not mpirun.startswith("#!"):
        mpirun = f'#!/bin/sh\nexec {shlex.quote(mpirun)} "$@"\n'
    with open(path, "w") as script:
        script.write(mpirun)
    os.chmod(path, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
    return folder


def run(command, env, cwd, limit):
    """Runs command; returns (status, stdout, stderr, seconds). A shell's view of the status:
    128 + n for a command killed by signal n."""
    started = time.monotonic()
    done = subprocess.run(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=limit)
    status = done.returncode if done.returncode >= 0 else 128 - done.returncode
    return status, done.stdout, done.stderr, time.monotonic() - started


def outcome(name, status, out, err, passed, expected):
    """Prints one run's outcome; returns whether the rule judged it as expected."""
    verdict = "passes" if passed else "fails"
    ok = passed == expected
    print(f"{'ok' if ok else 'WRONG'}: {name}: status {status}, the rule {verdict}")
    if not ok:
        print(f"--- stdout ---\n{out}--- stderr ---\n{err}---")
    return ok


def example(args, doc, name):
    """The text of examples/sites/NAME, which the page must name by its path there."""
    if f"examples/sites/{name}" not in doc:
        sys.exit(f"doc/sites.md does not name examples/sites/{name}")
    with open(os.path.join(args.source, "examples", "sites", name)) as f:
        return f.read()


def nhc(args, doc, tmp):
    exports, limit, status_rule, regex, command = nhc_lines(example(args, doc, "nhc.conf"))
    if os.geteuid() != 0:
        print("note: not root, so not as NHC runs its checks; the command runs all the same")
    # NHC's own PATH, with the folder of range_sum before it, and nothing else of a login's
    # (started by slurmd, NHC has no HOME) but what the page's lines export.
    folder = tool_bin(os.path.join(tmp, "bin"), args.program, args.mpiexec)
    base = {"PATH": folder + ":/sbin:/usr/sbin:/bin:/usr/bin", **exports}
    base.update({k: v for k, v in os.environ.items() if TEST_SETTINGS.match(k)})
    good = True
    for fault, expected in (("good", True), ("altered", False), ("killed after the report", False),
                            ("hung", False)):
        env = {**base, **fault_env(args.preload, fault, 1)}
        # NHC ends a check at its limit; so does timeout, with a KILL a second later.
        status, out, err, took = run(["timeout", "-k", "1", str(limit), *command], env, "/",
                                     limit + 30)
        found = any(re.search(regex, line) for line in out.splitlines())
        passed = status == int(status_rule) and found
        good &= outcome(fault, status, out, err, passed, expected)
        if fault == "killed after the report" and not found:
            print("WRONG: the total was not printed, so this run does not show that the line's "
                  "pattern alone would pass a failed run")
            good = False
        if took > limit + 2:
            print(f"WRONG: {fault}: ended {took:.1f} s after it started; the limit is {limit} s")
            good = False
    return good


SPACK_MPIRUN = """#!/bin/sh
echo "This mpirun was built for Slurm: start the job with srun" >&2
exit 2
"""


def easybuild(args, doc, tmp):
    commands = easybuild_commands(doc)
    good = True
    for label, mpirun, faults in (
            ("mpirun is the launcher", args.mpiexec,
             (("good", True), ("altered", False), ("killed after the report", False))),
            ("mpirun is a script exiting 2", SPACK_MPIRUN, (("good", False),))):
        folder = tool_bin(os.path.join(tmp, label.replace(" ", "-")), args.program, mpirun)
        for command in commands:
            # The node killed after the report is node 0 of as many as the command starts.
            found = re.search(r"-n ([0-9]+)", command)
            ranks = int(found.group(1)) if found else 1
            for fault, expected in faults:
                env = dict(os.environ, PATH=folder + ":" + os.environ["PATH"],
                           OMPI_MCA_rmaps_base_oversubscribe="1",
                           **fault_env(args.preload, fault, ranks))
                empty = tempfile.mkdtemp(dir=tmp)
                status, out, err, _ = run(["/bin/sh", "-c", command], env, empty, 120)
                good &= outcome(f"{label}, {fault}", status, out, err, status == 0, expected)
                if os.listdir(empty):
                    print(f"WRONG: the run left {os.listdir(empty)} in its folder")
                    good = False
                if mpirun is SPACK_MPIRUN:
                    # The script's own status and message reach the one who runs the check.
                    if status != 2 or "This mpirun was built for Slurm" not in err:
                        print(f"WRONG: expected the script's status 2 and message, got {status}"
                              f" and: {err}")
                        good = False
    return good


# bash -c CUT_LOG cut_log DIR ROOM COMMAND...: runs COMMAND with its standard output appended to
# a log on a filesystem of one 4 KiB page (a tmpfs at DIR, in the mount namespace of unshare -m)
# that has ROOM bytes left, as on a nearly full disk; prints the log after a line of its own and
# exits with the command's status (200: no tmpfs could be mounted).
CUT_LOG = r"""
dir=$1 room=$2
shift 2
mount -t tmpfs -o size=4k tmpfs "$dir" || exit 200
{ head -c $((4095 - room)) /dev/zero | tr '\0' '#'; echo; } >"$dir/log"
"$@" >>"$dir/log"
status=$?
echo "--- the log"
cat "$dir/log"
exit $status
"""


def cut_log(command, env, tmp, cut):
    """(status, log) of the command, its output cut by its last `cut` bytes as a nearly full
    disk cuts a launcher's log; None where no private tmpfs can be mounted (not root)."""
    whole = subprocess.run(command, env=env, cwd=tmp, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120).stdout
    folder = tempfile.mkdtemp(dir=tmp)
    done = subprocess.run(["unshare", "-m", "bash", "-c", CUT_LOG, "cut_log", folder,
                           str(len(whole) - cut), *command], env=env, cwd=tmp,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    if done.returncode == 200 or "--- the log\n" not in done.stdout:
        return None
    return done.returncode, done.stdout.split("--- the log\n", 1)[1].split("\n", 1)[1]


def reframe(args, doc, tmp):
    pattern, validate = reframe_rule(doc)
    if not re.search(pattern, f"Node 0: The total sum is {TOTAL}\n", re.M):
        sys.exit(f"the ReFrame pattern does not match the model's total line for N = {N}")
    good = True
    # A log cut short at its end, as a nearly full disk leaves the launcher's (Open MPI's mpiexec
    # ignores its own write errors and exits 0): the total line without its newline, and cut
    # inside its number. The rule must fail both, and the pattern alone must fail them too.
    for cut, ends in ((1, f"The total sum is {TOTAL}"), (3, f"The total sum is {TOTAL // 100}")):
        cut_run = cut_log([args.mpiexec, "-n", "1", args.program, str(N)], dict(os.environ), tmp,
                          cut)
        if cut_run is None:
            print("note: not checked: a log cut short needs a private tmpfs (root, unshare -m)")
            break
        status, log = cut_run
        found = bool(re.search(pattern, log, re.M))
        good &= outcome(f"a log cut by {cut} bytes", status, log, "",
                        reframe_verdict(validate, status, log, "", tmp) is None, False)
        if not log.endswith(ends):
            print(f"WRONG: the log does not end with {ends!r}: {log[-60:]!r}")
            good = False
        if found:
            print("WRONG: the pattern alone passes the cut log")
            good = False
    for fault, expected in (("good", True), ("altered", False), ("killed after the report", False)):
        env = dict(os.environ, **fault_env(args.preload, fault, 2))
        status, out, err, _ = run([args.mpiexec, "-n", "2", args.program, str(N)], env, tmp, 120)
        found = bool(re.search(pattern, out, re.M))
        why = reframe_verdict(validate, status, out, err, tmp)
        good &= outcome(fault, status, out, err, why is None, expected)
        if why is not None:
            print(f"   ReFrame's reason: {why}")
        # A failed run's reason is what range_sum said of it, its first range_sum: line; a run
        # ended without one (killed) is told by its status.
        said = [line for line in err.splitlines() if line.startswith("range_sum: ")]
        if why is not None and said and said[0] not in why:
            print(f"WRONG: the reason does not give the run's line {said[0]!r}")
            good = False
        if why is not None and not said and str(status) not in why:
            print(f"WRONG: the run said nothing, and the reason does not give its status {status}")
            good = False
        if fault == "altered" and not said:
            print("WRONG: the run with an altered sum said nothing on its standard error")
            good = False
        # What the page says of a pattern alone: it passes the first failed run, and one that
        # looks only for "The total sum is" passes the second too.
        if fault == "killed after the report" and not found:
            print("WRONG: the total was not printed: the pattern alone would not have passed it")
            good = False
        if fault == "altered" and not re.search("The total sum is", out):
            print("WRONG: no total at all: a looser pattern would not have passed it")
            good = False
    return good


def logs(args, doc, tmp):
    rule = block_with(doc, "tail -c 1").strip()
    good = True
    folder = os.path.join(tmp, "log")
    os.makedirs(folder)

    def judge(name, status, log, expected):
        with open(os.path.join(folder, "range_sum.log"), "w") as saved:
            saved.write(log)
        read = subprocess.run(["/bin/sh", "-c", rule], cwd=folder, timeout=60).returncode
        return outcome(name, status, log, "", status == 0 and read == 0, expected)

    for fault, expected in (("good", True), ("altered", False), ("killed after the report", False)):
        env = dict(os.environ, **fault_env(args.preload, fault, 2))
        status, out, _, _ = run([args.mpiexec, "-n", "2", args.program, str(N)], env, tmp, 120)
        good &= judge(f"the log of a run, {fault}", status, out, expected)
    for cut in (1, 3):
        cut_run = cut_log([args.mpiexec, "-n", "1", args.program, str(N)], dict(os.environ), tmp,
                          cut)
        if cut_run is None:
            print("note: not checked: a log cut short needs a private tmpfs (root, unshare -m)")
            break
        good &= judge(f"a log cut by {cut} bytes", *cut_run, False)

    # The report's lines as the page gives them, with the launcher and range_sum on PATH as
    # mpiexec and range_sum; the last line's status is the verdict.
    lines = block_with(doc, "--report=report.json").strip()
    tools = tool_bin(os.path.join(tmp, "report-bin"), args.program, args.mpiexec)
    os.rename(os.path.join(tools, "mpirun"), os.path.join(tools, "mpiexec"))
    without_rm = "\n".join(line for line in lines.splitlines() if not line.startswith("rm "))
    if without_rm == lines:
        sys.exit("the --report lines do not remove an earlier report first")
    for fault, script, expected in (("good", lines, True), ("altered", lines, False),
                                    ("killed after the report", lines, False),
                                    ("altered", without_rm, False)):
        place = tempfile.mkdtemp(dir=tmp)
        stale = script is without_rm
        if stale:
            # A good run's report, which the next run may replace.
            left = run([args.program, "--report=report.json", str(N)], dict(os.environ), place, 60)
            if left[0] != 0:
                print(f"WRONG: the run that leaves a passed report failed: {left}")
                good = False
        env = dict(os.environ, PATH=tools + ":" + os.environ["PATH"],
                   OMPI_MCA_rmaps_base_oversubscribe="1", **fault_env(args.preload, fault, 4))
        status, out, err, _ = run(["/bin/sh", "-c", script], env, place, 120)
        name = f"--report, {fault}" + (", a passed report left over, no rm" if stale else "")
        good &= outcome(name, status, out, err, status == 0, expected)
        # What the page says: node 0 killed after its report, before its run's end, leaves the
        # report of a run under way, which passes nothing; the status fails the run too.
        if fault == "killed after the report":
            with open(os.path.join(place, "report.json")) as f:
                said = json.load(f)
            if said.get("status") is not None or said.get("passed") is not False:
                print(f"WRONG: the report of a node 0 killed after its report says status "
                      f"{said.get('status')}, passed {said.get('passed')}, not the run under "
                      "way that the page tells of")
                good = False
    return good


def leftovers(args, doc, tmp):
    env = dict(os.environ, SLURM_JOB_ID="4242", SLURM_NTASKS="8", SLURM_PROCID="3")
    good = True
    for nodes, command in ((2, [args.mpiexec, "-n", "2", args.program, str(N)]),
                           (1, [args.program, str(N)])):
        print(f"== {' '.join(command)}, with SLURM_JOB_ID, SLURM_NTASKS and SLURM_PROCID set")
        checked = subprocess.run([sys.executable, args.check_run, "--nodes", str(nodes),
                                  f"--arg={N}", "--timeout", "60", "--", *command], env=env,
                                 cwd=tmp)
        good &= checked.returncode == 0
    return good


# What tells a launcher where to put its processes, which the test environment may set: under a
# CPU mask the recipes must hold with what they set themselves, so these are left out.
PLACEMENT_SETTINGS = ("OMPI_MCA_hwloc_base_binding_policy", "OMPI_MCA_rmaps_base_mapping_policy",
                      "PRTE_MCA_hwloc_default_binding_policy",
                      "PRTE_MCA_rmaps_default_mapping_policy", "HYDRA_BINDING")
NODE_CPUS = re.compile(r"node ([0-9]+) \(CPUs ([0-9,-]+)(?:, [^)]*)?\)")


def cpu_list(text):
    """The CPUs of a list as Linux writes them ("0-3,7")."""
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def nodes_cpus(output):
    """{node: CPUs} from the --hosts lines of a run's output."""
    return {int(m.group(1)): cpu_list(m.group(2)) for line in output.splitlines()
            if line.startswith("Host ") for m in NODE_CPUS.finditer(line)}


def recording_bin(folder, program, mpiexec, log):
    """A folder for the front of PATH whose range_sum runs the program with --hosts and keeps
    its output in log.PID too, where a recipe keeps it to itself; and mpirun, the launcher."""
    tool_bin(folder, program, mpiexec)
    path = os.path.join(folder, "range_sum")
    os.remove(path)
    with open(path, "w") as script:
        script.write(f'#!/bin/sh\n{shlex.quote(program)} --hosts "$@" >{shlex.quote(log)}.$$\n'
                     f'status=$?\ncat {shlex.quote(log)}.$$\nexit $status\n')
    os.chmod(path, 0o755)
    return folder


def recorded(log):
    """What every process that recording_bin's range_sum started wrote."""
    folder, name = os.path.split(log)
    texts = []
    for file in sorted(os.listdir(folder)):
        if file.startswith(name + "."):
            with open(os.path.join(folder, file)) as f:
                texts.append(f.read())
    return "".join(texts)


def stub_run_sh(args, tmp, log):
    """A copy of run.sh and of the script it sources, whose build is stubbed out: cmake,
    dpkg-query and the MPI's compiler do nothing, and its build tree is a CMake cache that
    names the launcher with recording_bin's range_sum in it. What run.sh does after its build,
    the launch, is its own."""
    top = os.path.join(tmp, "clone")
    os.makedirs(os.path.join(top, "scripts"))
    os.makedirs(os.path.join(top, "build", "run-auto"))
    for name in ("run.sh", os.path.join("scripts", "setup.sh")):
        with open(os.path.join(args.source, name)) as f, open(os.path.join(top, name), "w") as t:
            t.write(f.read())
    os.chmod(os.path.join(top, "run.sh"), 0o755)
    with open(os.path.join(top, "build", "run-auto", "CMakeCache.txt"), "w") as cache:
        cache.write(f"MPIEXEC_EXECUTABLE:FILEPATH={args.mpiexec}\n")
    tools = recording_bin(os.path.join(tmp, "run-bin"), args.program, args.mpiexec, log)
    os.rename(os.path.join(tools, "range_sum"), os.path.join(top, "build", "run-auto", "range_sum"))
    os.remove(os.path.join(tools, "mpirun"))
    for name, text in (("cmake", "exit 0"), ("mpicxx", "exit 0"), ("mpiexec", "exit 1"),
                       ("dpkg-query", "echo 'ii libgtest-dev, '")):
        with open(os.path.join(tools, name), "w") as stub:
            stub.write(f"#!/bin/sh\n{text}\n")
        os.chmod(os.path.join(tools, name), 0o755)
    return top, tools


def cpus(args, doc, tmp):
    allowed = sorted(os.sched_getaffinity(0))
    if len(allowed) < 2:
        print(f"skipped: this process may run on CPU {allowed[0]} alone, so no mask leaves any out")
        return 77
    # The last CPUs, where the launchers' own choice (the first cores) is not.
    mask = set(allowed[-2:]) if len(allowed) >= 4 else {allowed[-1]}
    taskset = ["taskset", "-c", ",".join(map(str, sorted(mask)))]
    base = {k: v for k, v in os.environ.items() if k not in PLACEMENT_SETTINGS}
    good = True

    def held(name, nodes, status, out, err, output):
        """Whether the run passed and its `nodes` nodes all ran within the mask."""
        placed = nodes_cpus(output)
        outside = {node: sorted(c) for node, c in placed.items() if not c <= mask}
        ok = status == 0 and sorted(placed) == list(range(nodes)) and not outside
        print(f"{'ok' if ok else 'WRONG'}: {name}, under {' '.join(taskset)}: status {status},"
              f" nodes on CPUs {({n: sorted(c) for n, c in sorted(placed.items())})}")
        if not ok:
            print(f"--- stdout ---\n{out}--- stderr ---\n{err}---")
        return ok

    # NHC's check as NHC runs it (nhc above), its range_sum with --hosts.
    exports, limit, _, _, command = nhc_lines(example(args, doc, "nhc.conf"))
    log = os.path.join(tmp, "nhc-log", "out")
    os.makedirs(os.path.dirname(log))
    folder = recording_bin(os.path.join(tmp, "nhc-bin"), args.program, args.mpiexec, log)
    env = {"PATH": folder + ":/sbin:/usr/sbin:/bin:/usr/bin", **exports,
           **{k: v for k, v in base.items() if TEST_SETTINGS.match(k)}}
    status, out, err, _ = run([*taskset, "timeout", "-k", "1", str(limit), *command], env, "/",
                              limit + 30)
    good &= held("NHC's check", 1, status, out, err, recorded(log))

    # EasyBuild's sanity command as EasyBuild runs it (easybuild above).
    log = os.path.join(tmp, "easybuild-log", "out")
    os.makedirs(os.path.dirname(log))
    folder = recording_bin(os.path.join(tmp, "easybuild-bin"), args.program, args.mpiexec, log)
    for command in easybuild_commands(doc):
        ranks = int(re.search(r"-n ([0-9]+)", command).group(1))
        env = dict(base, PATH=folder + ":" + base["PATH"], OMPI_MCA_rmaps_base_oversubscribe="1")
        status, out, err, _ = run([*taskset, "/bin/sh", "-c", command], env,
                                  tempfile.mkdtemp(dir=tmp), 120)
        good &= held("EasyBuild's sanity command", ranks, status, out, err, recorded(log))

    # run.sh with its default four nodes, its launch as it stands.
    log = os.path.join(tmp, "run-log", "out")
    os.makedirs(os.path.dirname(log))
    top, tools = stub_run_sh(args, tmp, log)
    env = dict(base, PATH=tools + ":" + base["PATH"], MPI="auto")
    status, out, err, _ = run([*taskset, os.path.join(top, "run.sh"), "4", str(N)], env, tmp, 120)
    good &= held("./run.sh 4", 4, status, out, err, out)

    # That the check can fail: the launcher left to its default, where Open MPI 4 binds two
    # processes to the first two cores whatever the mask.
    status, out, err, _ = run([*taskset, args.mpiexec, "-n", "2", args.program, "--hosts",
                               str(N)], base, tmp, 120)
    placed = nodes_cpus(out)
    escaped = any(not c <= mask for c in placed.values())
    version = subprocess.run([args.mpiexec, "--version"], capture_output=True, text=True)
    print(f"the launcher's default: status {status}, nodes on CPUs "
          f"{({n: sorted(c) for n, c in sorted(placed.items())})}")
    if "OpenRTE" in version.stdout + version.stderr and not escaped:
        print("WRONG: Open MPI 4 kept its default nodes within the mask here, so this test "
              "shows nothing of what the recipes' settings keep")
        good = False
    return good


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("context",
                        choices=["nhc", "easybuild", "reframe", "logs", "leftovers", "cpus"])
    for option in ("--doc", "--source", "--program", "--mpiexec", "--preload", "--check-run"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    with open(args.doc) as page:
        doc = page.read()
    with tempfile.TemporaryDirectory() as tmp:
        good = globals()[args.context](args, doc, tmp)
    return good if good == 77 else 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
