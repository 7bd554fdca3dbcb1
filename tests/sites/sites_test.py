#!/usr/bin/env python3
"""Runs range_sum in the contexts of a site's tools, with the lines that doc/sites.md gives for
each, read from the page itself, and holds each line's rule against real good and failed runs.

Usage: sites_test.py CONTEXT --doc doc/sites.md --program RANGE_SUM --mpiexec MPIEXEC
                     --preload KILL_RANK_LIBRARY --check-run CHECK_RUN

CONTEXT is one of
  nhc        the NHC line: its command run as NHC runs it (as root, on the node alone, in NHC's
             environment, ended at the line's limit), its status and line rules applied
  easybuild  the easyconfig's sanity command run as EasyBuild runs it (a shell, an empty
             temporary folder, OMPI_MCA_rmaps_base_oversubscribe=1, range_sum and mpirun on
             PATH); also with an mpirun that is a script exiting 2, as Spack's for Slurm
  reframe    the ReFrame check's pattern and status rule applied to runs under the launcher,
             and to the launcher's log cut short at its end as a nearly full disk cuts it (the
             total line without its newline, or cut inside its number), which must fail both
             the rule and the pattern alone (as root: a private tmpfs of one page)
  logs       the page's rule for a script that reads a log (the line, and a log that ends with
             its newline) on the logs of good and failed runs and on a log cut short; and its
             --report lines, run as they stand, on good and failed runs, and without their rm
             over a passed report left from an earlier run
  leftovers  a plain shell with SLURM_JOB_ID, SLURM_NTASKS and SLURM_PROCID left over from a
             job: under the launcher and without one, a normal run as the independent model has it

The failed runs are made by the fault tests' preloaded library: a partial sum altered on its
way to node 0 (a wrong total, status 3), node 0 killed once the run is over (the right total,
then a failed status), a node stopped before its sum is sent (a hang). Each must fail the
line's rule; where the doc says that half of the rule alone would pass one, that is shown too.
"""

import argparse
import ast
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


def nhc_lines(doc):
    """(exports, limit, status, regex, command) of the page's NHC lines: the variables its
    `* || export NAME=VALUE` lines set, then its one check_cmd_output line."""
    exports, check = {}, None
    for line in block_with(doc, "check_cmd_output").splitlines():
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
    """The ReFrame check's pattern; exits when its sanity function does not also hold the
    status."""
    block = block_with(doc, "@sanity_function")
    if "sn.assert_eq(self.job.exitcode, 0)" not in block:
        sys.exit("the ReFrame check does not hold the exit status")
    found = re.search(r"sn\.assert_found\((r'[^']*'), self\.stdout\)", block)
    if not found:
        sys.exit("the ReFrame check has no assert_found on its standard output")
    return ast.literal_eval(found.group(1))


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


def nhc(args, doc, tmp):
    exports, limit, status_rule, regex, command = nhc_lines(doc)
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
    pattern = reframe_rule(doc)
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
        good &= outcome(f"a log cut by {cut} bytes", status, log, "", status == 0 and found,
                        False)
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
        good &= outcome(fault, status, out, err, status == 0 and found, expected)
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
            with open(os.path.join(place, "report.json"), "w") as left:
                left.write('{"status": 0, "passed": true}\n')
        env = dict(os.environ, PATH=tools + ":" + os.environ["PATH"],
                   OMPI_MCA_rmaps_base_oversubscribe="1", **fault_env(args.preload, fault, 4))
        status, out, err, _ = run(["/bin/sh", "-c", script], env, place, 120)
        name = f"--report, {fault}" + (", a passed report left over, no rm" if stale else "")
        good &= outcome(name, status, out, err, status == 0, expected)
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("context", choices=["nhc", "easybuild", "reframe", "logs", "leftovers"])
    for option in ("--doc", "--program", "--mpiexec", "--preload", "--check-run"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    with open(args.doc) as page:
        doc = page.read()
    with tempfile.TemporaryDirectory() as tmp:
        good = globals()[args.context](args, doc, tmp)
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
