#!/usr/bin/env python3
"""Measures what each launcher makes of a run of range_sum that goes wrong.

For every case below, under each MPI's mpiexec started on this machine ("local") and over
OpenSSH on 2, 8 and 64 test hosts (network namespaces made by tests/hosts/netns.sh, each running
its own sshd, two nodes on each, the launcher started on the first), and under srun in a four-node
Slurm cluster of its own on such hosts (each MPI's plugin, two tasks a node), every run of a case
is watched from its start, or from the signal sent to the launcher, until every process of the run
is gone or the case's watch runs out: the launcher's exit status, range_sum's own lines (node
numbers left out, counted), whether a total was printed, when the launcher ended, what was left
running then and when the last process of the run was gone. Each process of a run is known by a
variable in its environment, whatever Slurm step it runs in, or, on the test hosts, by running
there at all (ssh passes no environment, and Open MPI's launcher forwards little of it); what is
left at the end of the watch is killed, and Slurm's jobs cancelled, before the next run.

Cases (--cases), "mid-run" meaning every node held by tests/death/kill_rank before its sum is
sent (RANGE_SUM_KILL_SIGNAL=PAUSE):
  interrupt        SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, and SIGINT twice within a second,
                   to the launcher mid-run
  node-signal      node 2 ends itself mid-run by SIGKILL, SIGSEGV, SIGTERM or SIGABRT (under
                   srun with and without --kill-on-bad-exit=1)
  node-stop        node 2 stops itself (SIGSTOP) mid-run, every node with RANGE_SUM_TIMEOUT=5
  early-exit       exit(0), quick_exit(0) and _exit(0): node 0 after its gather, node 2 before it
  output           the launcher's standard output a full device (>/dev/full), a file on a full
                   file system, closed (>&-), or a pipe whose reader has gone
  lost             what no check inside the program can see: the launcher's variables removed on
                   the way (env -i), a node stopped after its MPI_Finalize (RANGE_SUM_TIMEOUT=5),
                   and that again with the launcher's own limit (MPIEXEC_TIMEOUT=10, srun's
                   --time=1)
  hydra-zero       MPICH only: SIGINT and SIGTERM to mpiexec mid-run with 1, 2 and 4 processes a
                   host, on this machine and on 2 hosts (mpiexec on the first of them, or on a
                   third host outside the list), 1 and 2 on 8 hosts, 1 on 64, with
                   -print-all-exitcodes, which shows the status that hydra recorded for every
                   process
  blocked-output   the launcher's own standard output, or its standard error, a full pipe that
                   nobody reads, every node with RANGE_SUM_TIMEOUT=5: on this machine and on 2
                   hosts
  start-up         SIGINT and SIGTERM to mpiexec while every node is held before MPI start-up
                   (RANGE_SUM_KILL_AT=init), on 2 hosts: what outlives the launcher there
  vanished         a node that vanishes mid-run, every node with RANGE_SUM_TIMEOUT=5: node 2
                   killed by SIGKILL (Open MPI, --many-runs runs on this machine, 2 and 8 hosts,
                   to count how often its mpiexec crashes or hangs), the second of 2 hosts cut
                   off (its traffic dropped); a launcher still there at the watch's end has its
                   threads' stacks taken with gdb, where gdb is installed

Usage: bench/launcher_statuses.py [options] OUT
       bench/launcher_statuses.py --table OUT...
  --runs K           runs of each case (10)
  --few-runs K       runs on 64 hosts and of the output and lost cases, and of any case whose
                     first two runs both outlived their watch (3)
  --many-runs K      runs of the vanished case's killed node under Open MPI (40)
  --cases LIST       comma-separated cases (all)
  --where LIST       local,hosts2,hosts8,hosts64,srun (all)
  --mpis LIST        openmpi,mpich (both)
  --new              drops OUT's earlier runs (by default new runs are added to them)
  --resume           leaves out the cases that OUT holds complete runs of, for this release
  --openmpi-build DIR, --mpich-build DIR   build trees (build/openmpi, build/mpich)
  --build DIR        this build tree alone, under its own MPI
  --prefix XY --subnet A.B        the test hosts' names and addresses, A.B.C.0/24 (ms, 10.244;
                                  C is 1, 2 and 3 for 2, 8 and 64 hosts)
  --slurm-prefix XY --slurm-subnet A.B    the same for the Slurm cluster's hosts, A.B.5.0/24 (mt,
                                  the test hosts' A.B), so that one A.B keeps a measurement apart
                                  from another one running at the same time
Writes only into OUT: runs.jsonl (one record per run, appended), logs/ (every run's output and
command), statuses.md (the tables, also printed), slurm/ while a cluster runs, and a small full
file system while the output cases run. --table prints the tables of earlier runs again, those
of several OUTs (say, one per release) together. Runs on 64 hosts (over 16 processes) and under
Slurm take /tmp/range_sum-heavy.lock while they run. Needs root, but for local launches alone.
"""

import argparse
import collections
import fcntl
import json
import os
import platform
import re
import shlex
import signal
import subprocess
import sys
import threading
import time

from scaling import mpiexec_of  # beside this script

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
ENV_HELPER = os.path.join(HERE, "launcher_statuses_env.sh")
NETNS_SH = os.path.join(ROOT, "tests", "hosts", "netns.sh")
# Starts a command on a test host as a user's shell on a login node would, with our environment;
# the launchers reach the other hosts through ssh, which passes none of it.
ON_HOST = os.path.join(ROOT, "tests", "hosts", "on_host")
HEAVY_LOCK = "/tmp/range_sum-heavy.lock"
TAG = "RANGE_SUM_BENCH_TAG"
N = 2147483647
MID_RUN = {"RANGE_SUM_KILL_RANK": "all", "RANGE_SUM_KILL_AT": "gather",
           "RANGE_SUM_KILL_SIGNAL": "PAUSE", "RANGE_SUM_PAUSE_SECONDS": "600"}
ALL_CASES = ["interrupt", "node-signal", "node-stop", "early-exit", "output", "lost",
             "hydra-zero", "blocked-output", "start-up", "vanished"]
START_UP = {"RANGE_SUM_KILL_RANK": "all", "RANGE_SUM_KILL_AT": "init",
            "RANGE_SUM_KILL_SIGNAL": "PAUSE", "RANGE_SUM_PAUSE_SECONDS": "600"}
# What tests/hosts/multihost_test.sh drops a host's traffic with: all but its loopback.
CUT_OFF = """table inet range_sum_cut {
  chain in { type filter hook input priority 0; policy drop; iifname "lo" accept; }
  chain out { type filter hook output priority 0; policy drop; oifname "lo" accept; }
}
"""
ALL_WHERE = ["local", "hosts2", "hosts8", "hosts64", "srun"]
PLUGIN = {"openmpi": "pmix", "mpich": "pmi2"}
SLOTS = 2
SRUN_NODES = 4


class Batch:
    """One case under one launcher: how to start it, what to do to it, how long to watch it."""

    def __init__(self, case, variant, mpi, where, *, env=None, nodes=None, slots=SLOTS,
                 signals=(), stdout="pipe", watch=20, runs="runs", flags=(), srun_options=(),
                 launcher_env=None, wrap=None, arg=N, hosts="first", stderr="pipe",
                 signal_at="announced", cut=None, stacks=False):
        self.case, self.variant, self.mpi, self.where = case, variant, mpi, where
        self.env = env or {}
        self.slots = slots
        if nodes is None:
            nodes = {"local": 4, "srun": SRUN_NODES * SLOTS}.get(where, slots * host_count(where))
        self.nodes = nodes
        self.signals = list(signals)
        self.stdout = stdout
        self.watch = watch
        self.runs = runs
        self.flags = list(flags)
        self.srun_options = list(srun_options)
        self.launcher_env = launcher_env or {}
        self.wrap = wrap
        self.arg = arg
        self.hosts = hosts
        # "announced": once every node has announced its block; "started": once every node's
        # process runs (nodes held before MPI start-up announce nothing).
        self.signal_at = signal_at
        self.stderr = stderr
        # The index of the host whose traffic is dropped once every node has announced its block.
        self.cut = cut
        self.stacks = stacks

    def key(self):
        return f"{self.case}|{self.variant}|{self.where}|{self.mpi}"

    def label(self):
        return re.sub(r"[^A-Za-z0-9_.=-]+", "_", self.key())


def host_count(where):
    return int(where[len("hosts"):]) if where.startswith("hosts") else 1


def batches(args):
    """Every batch of the selected cases, launchers and MPIs, grouped by where they run."""
    out = []

    def add(*batch_args, **batch_kwargs):
        batch = Batch(*batch_args, **batch_kwargs)
        if batch.where in args.where and batch.mpi in args.mpis:
            out.append(batch)

    signals = [("SIGINT", [(0, signal.SIGINT)]), ("SIGTERM", [(0, signal.SIGTERM)]),
               ("SIGHUP", [(0, signal.SIGHUP)]), ("SIGQUIT", [(0, signal.SIGQUIT)]),
               ("SIGUSR1", [(0, signal.SIGUSR1)]),
               ("SIGINT twice", [(0, signal.SIGINT), (0.3, signal.SIGINT)])]
    for where in ALL_WHERE:
        for mpi in ("openmpi", "mpich"):
            many = "few" if where == "hosts64" else "runs"
            srun = where == "srun"
            if "interrupt" in args.cases:
                for name, sent in signals:
                    add("interrupt", name, mpi, where, env=MID_RUN, signals=sent, runs=many)
            kill_options = [("", ())]
            if srun:
                kill_options.append((", --kill-on-bad-exit=1", ("--kill-on-bad-exit=1",)))
            if "node-signal" in args.cases and where != "hosts64":
                for how in ("KILL", "SEGV", "TERM", "ABRT"):
                    for suffix, options in kill_options:
                        add("node-signal", f"SIG{how}{suffix}", mpi, where, srun_options=options,
                            env={"RANGE_SUM_KILL_RANK": "2", "RANGE_SUM_KILL_AT": "gather",
                                 "RANGE_SUM_KILL_SIGNAL": how})
            if "node-stop" in args.cases:
                for suffix, options in kill_options:
                    waits = srun and not options
                    add("node-stop", f"SIGSTOP, RANGE_SUM_TIMEOUT=5{suffix}", mpi, where,
                        srun_options=options, watch=90 if waits else 30,
                        runs="few" if waits else many,
                        env={"RANGE_SUM_KILL_RANK": "2", "RANGE_SUM_KILL_AT": "gather",
                             "RANGE_SUM_KILL_SIGNAL": "STOP", "RANGE_SUM_TIMEOUT": "5"})
            if "early-exit" in args.cases and where != "hosts64":
                for how in ("EXIT", "QUICK_EXIT", "_EXIT"):
                    for rank, moment in (("0", "gathered"), ("2", "gather")):
                        name = f"{how.lower()}(0) at node {rank}, {moment}"
                        add("early-exit", name, mpi, where,
                            env={"RANGE_SUM_KILL_RANK": rank, "RANGE_SUM_KILL_AT": moment,
                                 "RANGE_SUM_KILL_SIGNAL": how})
            if "output" in args.cases and where in ("local", "srun"):
                for mode, name in (("devfull", ">/dev/full"),
                                   ("fullfs", "> a file on a full tmpfs"), ("closed", ">&-"),
                                   ("gone", "| a pipe whose reader has gone")):
                    slow = srun and mode == "closed"
                    add("output", name, mpi, where, stdout=mode, arg=100000, runs="few",
                        watch=90 if slow else 20)
            if "lost" in args.cases and where in ("local", "srun"):
                path = f"PATH={os.environ.get('PATH', '')}"
                add("lost", "env -i PATH=$PATH range_sum 10", mpi, where, nodes=3, arg=10,
                    runs="few", wrap=["env", "-i", path])
                # Open MPI 5 does not start without a home folder: the launcher's variables
                # alone removed.
                add("lost", "env -i PATH=$PATH HOME=$HOME range_sum 10", mpi, where, nodes=3,
                    arg=10, runs="few",
                    wrap=["env", "-i", path, f"HOME={os.environ.get('HOME', '/')}"])
                stop = {"RANGE_SUM_KILL_RANK": "1", "RANGE_SUM_KILL_AT": "finalized",
                        "RANGE_SUM_KILL_SIGNAL": "STOP", "RANGE_SUM_TIMEOUT": "5"}
                add("lost", "node 1 stopped after MPI_Finalize, RANGE_SUM_TIMEOUT=5", mpi, where,
                    env=stop, runs="few")
                if srun:
                    add("lost", "the same, srun --time=1", mpi, where, env=stop, runs="few",
                        watch=100)
                else:
                    add("lost", "the same, MPIEXEC_TIMEOUT=10", mpi, where, env=stop, runs="few",
                        launcher_env={"MPIEXEC_TIMEOUT": "10"}, watch=30)
            if "hydra-zero" in args.cases and mpi == "mpich" and where != "srun":
                for per in {"hosts8": (1, 2), "hosts64": (1,)}.get(where, (1, 2, 4)):
                    layouts = [("first", "")]
                    if where == "hosts2":
                        layouts.append(("outside", ", mpiexec on a third host"))
                    for hosts, suffix in layouts:
                        for name, sent in signals[:2]:
                            add("hydra-zero", f"{name}, {per} a host{suffix}", mpi, where,
                                env=MID_RUN, signals=sent, slots=per, runs=many,
                                nodes=per * host_count(where), hosts=hosts,
                                flags=["-print-all-exitcodes"])
            deadline = {"RANGE_SUM_TIMEOUT": "5"}
            if "blocked-output" in args.cases and where in ("local", "hosts2"):
                # Node 2 held, so that the others give up at the deadline, with their lines.
                held = {**MID_RUN, "RANGE_SUM_KILL_RANK": "2", **deadline}
                for name, modes in (("standard output", ("fullpipe", "pipe")),
                                    ("standard error (not read)", ("pipe", "fullpipe"))):
                    add("blocked-output", f"{name} a full pipe, node 2 held, RANGE_SUM_TIMEOUT=5",
                        mpi, where, env=held, stdout=modes[0], stderr=modes[1], watch=30)
            if "start-up" in args.cases and where == "hosts2":
                for name, sent in signals[:2]:
                    add("start-up", f"{name}, every node held before MPI start-up", mpi, where,
                        env=START_UP, signals=sent, signal_at="started", watch=30)
            if "vanished" in args.cases:
                killed = {"RANGE_SUM_KILL_RANK": "2", "RANGE_SUM_KILL_AT": "gather",
                          "RANGE_SUM_KILL_SIGNAL": "KILL", **deadline}
                if mpi == "openmpi" and where in ("local", "hosts2", "hosts8"):
                    add("vanished", "node 2 killed by SIGKILL mid-run, RANGE_SUM_TIMEOUT=5", mpi,
                        where, env=killed, runs="many", watch=30, stacks=True)
                if where == "hosts2":
                    # UCX's shared memory would carry the cut-off host's messages past the cut.
                    held = {**MID_RUN, **deadline, "UCX_TLS": "tcp,self"}
                    add("vanished", "host 2 cut off mid-run, RANGE_SUM_TIMEOUT=5", mpi, where,
                        env=held, cut=1, watch=30, stacks=True)
    return out


def first_line(command):
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return "?"
    return done.stdout


def release():
    """What the measurements hold for: the system and the launchers' versions."""
    try:
        with open("/etc/debian_version") as version:
            system = f"Debian {version.read().strip()}"
    except OSError:
        system = platform.platform()
    ompi = re.search(r"([0-9]+\.[0-9]+\.[0-9]+)", first_line(["mpiexec.openmpi", "--version"]))
    hydra = re.search(r"Version:\s*([0-9.]+)", first_line(["mpiexec.mpich", "--version"]))
    # srun --version needs a configuration; the package says it without one.
    slurm = re.search(r"([0-9]+\.[0-9]+\.[0-9]+)",
                      first_line(["dpkg-query", "-W", "-f=${Version}", "slurm-client"]))
    return (f"{system}: Open MPI {ompi.group(1) if ompi else '?'}, MPICH "
            f"{hydra.group(1) if hydra else '?'}, Slurm {slurm.group(1) if slurm else '?'}")


class Keeper:
    """The hosts or the cluster that launcher_statuses_env.sh holds while we keep its input."""

    def __init__(self, words):
        self.proc = subprocess.Popen(["bash", ENV_HELPER, *words], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.hosts, self.slurm_conf = [], None
        for line in self.proc.stdout:
            line = line.rstrip("\n")
            if line.startswith("host "):
                self.hosts.append(line[5:])
            elif line.startswith("slurm_conf "):
                self.slurm_conf = line[11:]
            elif line == "ready":
                return
            elif line.startswith("failed: "):
                break
        self.close()
        sys.exit(f"launcher_statuses_env.sh {' '.join(words)}: {line}")

    def close(self):
        if self.proc.stdin:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
        self.proc.wait()


def host_launcher(mpiexec, slots, hosts, subnet):
    """netns.sh's launch line for these hosts and what it exports for it."""
    script = ('. "$1"; shift; NETNS_SUBNET=$1; shift; mpiexec=$1 slots=$2; shift 2; '
              'NETNS_HOSTS=("$@"); host_launcher "$mpiexec" "$slots" || exit 1; '
              'printf "%s\\0" "${NETNS_LAUNCH[@]}"; '
              'printf "\\0"; env -0')
    done = subprocess.run(["bash", "-c", script, "bash", NETNS_SH, subnet, mpiexec, str(slots),
                           *hosts], stdout=subprocess.PIPE, check=True)
    launch, _, environment = done.stdout.partition(b"\0\0")
    words = [w.decode() for w in launch.split(b"\0") if w]
    exports = {}
    for item in environment.split(b"\0"):
        name, sep, value = item.decode(errors="replace").partition("=")
        if sep and os.environ.get(name) != value and not name.startswith(("BASH", "SHLVL", "_")):
            exports[name] = value
    exports.pop("PWD", None)
    exports.pop("OLDPWD", None)
    return words, exports


class Context:
    """What the batches of one group run on: builds, hosts or a cluster, shared settings."""

    def __init__(self, args, out):
        self.args, self.out = args, out
        self.builds = {"openmpi": os.path.abspath(args.openmpi_build),
                       "mpich": os.path.abspath(args.mpich_build)}
        self.mpiexec = {mpi: mpiexec_of(build) for mpi, build in self.builds.items()
                        if mpi in args.mpis}
        self.keeper = None
        self.subnet = None
        self.launchers = {}
        self.full_fs = None
        self.counter = 0
        self.netns, self.spared = set(), frozenset()
        self.open_mpi_5 = "openmpi" in self.mpiexec and re.search(
            r"\b5\.[0-9]+\.[0-9]+", first_line([self.mpiexec["openmpi"], "--version"]))

    def program(self, mpi):
        return os.path.join(self.builds[mpi], "range_sum")

    def preload(self, mpi):
        return os.path.join(self.builds[mpi], "tests", "libkill_rank.so")

    def base_env(self, tag):
        env = dict(os.environ)
        for name in list(env):
            if name.startswith(("RANGE_SUM_", "OMPI_", "PMI_", "PMIX_", "SLURM_", "MPIEXEC_")):
                del env[name]
        env[TAG] = tag
        env.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
        if self.open_mpi_5:
            env["OMPI_MCA_btl_tcp_disable_family"] = "6"
        else:
            env["OMPI_MCA_rmaps_base_oversubscribe"] = "1"
        return env

    def start_hosts(self, count):
        index = {2: 1, 8: 2, 64: 3}.get(count, 4)
        self.subnet = f"{self.args.subnet}.{index}.0/24"
        # Two hosts get a third, from which mpiexec starts outside the list.
        self.keeper = Keeper(["hosts", str(count + 1 if count == 2 else count),
                              self.args.prefix, self.subnet])
        self.launchers = {}
        # A run's processes on the hosts are all those there but the hosts' own sshd.
        self.netns = set()
        for host in self.keeper.hosts:
            self.netns.add(f"net:[{os.stat(os.path.join('/run/netns', host)).st_ino}]")
        self.spared = frozenset(tagged(None, {}, self.netns))

    def start_slurm(self):
        folder = os.path.join(self.out, "slurm")
        paths = [self.out, *self.builds.values(), ROOT]
        self.keeper = Keeper(["slurm", self.args.slurm_prefix,
                              f"{self.args.slurm_subnet or self.args.subnet}.5.0/24", folder,
                              *paths])

    def stop(self):
        if self.keeper:
            self.keeper.close()
            self.keeper = None
        self.netns, self.spared = set(), frozenset()

    def processes(self, tag, known):
        """The live processes of a run: tagged(), and on the test hosts all but their sshd."""
        return tagged(tag, known, self.netns, self.spared)

    def cut_off(self, index, on):
        """Drops all traffic of the host at that index but its loopback's, or lets it through."""
        host = self.keeper.hosts[index]
        if on:
            done = subprocess.run([ON_HOST, host, "nft", "-f", "-"], input=CUT_OFF, text=True,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            return done.stdout if done.returncode else None
        subprocess.run([ON_HOST, host, "nft", "delete", "table", "inet", "range_sum_cut"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        return None

    def command(self, batch, tag):
        """Returns (argv, env) for one run of the batch."""
        env = self.base_env(tag)
        mpi = batch.mpi
        words = batch.wrap or []
        if batch.wrap:
            words = [*batch.wrap, f"{TAG}={tag}"]
        preload = {"LD_PRELOAD": self.preload(mpi)} if batch.env else {}
        program_env = [f"{k}={v}" for k, v in {**preload, **batch.env}.items()]
        if program_env and not words:
            words = ["env"]
        words = [*words, *program_env, self.program(mpi), str(batch.arg)]
        closed = " >&-" if batch.stdout == "closed" else ""
        env.update(batch.launcher_env)
        if batch.where == "local":
            argv = [self.mpiexec[mpi], *batch.flags, "-n", str(batch.nodes), *words]
            if closed:
                argv = ["sh", "-c", 'exec "$@" >&-', "sh", *argv]
            return argv, env
        if batch.where == "srun":
            hosts = self.keeper.hosts
            env["SLURM_CONF"] = self.keeper.slurm_conf
            if mpi == "mpich":
                env.update(UCX_TLS="tcp,sm,self", UCX_NET_DEVICES="eth0", FI_PROVIDER="tcp",
                           FI_TCP_IFACE="eth0")
            line = ["srun", f"--mpi={PLUGIN[mpi]}", "-N", str(SRUN_NODES), "-n",
                    str(batch.nodes), f"--ntasks-per-node={-(-batch.nodes // SRUN_NODES)}",
                    "--time=1", *batch.srun_options, *words]
            return [ON_HOST, hosts[0], "sh", "-c", "exec " + shlex.join(line) + closed], env
        count = host_count(batch.where)
        hosts = self.keeper.hosts
        listed, start = hosts[:count], hosts[0]
        if batch.hosts == "outside":
            listed, start = hosts[1:count + 1], hosts[0]
        key = (mpi, batch.slots, tuple(listed))
        if key not in self.launchers:
            self.launchers[key] = host_launcher(self.mpiexec[mpi], batch.slots, listed,
                                                self.subnet)
        launch, exports = self.launchers[key]
        env.update(exports)
        env["NETNS_ISOLATE"] = "1"
        line = [*launch, *batch.flags, "-n", str(batch.nodes), *words]
        return [ON_HOST, start, "sh", "-c", "exec " + shlex.join(line) + closed], env

    def full_file_system(self):
        """A small tmpfs in OUT that is full: a file there can be opened but not written."""
        if self.full_fs is None:
            path = os.path.join(self.out, "full-fs")
            os.makedirs(path, exist_ok=True)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", path], check=True)
            self.full_fs = path
            filler = os.open(os.path.join(path, "filler"), os.O_WRONLY | os.O_CREAT, 0o644)
            try:
                while os.write(filler, b"\0" * 4096) > 0:
                    pass
            except OSError:
                pass
            os.close(filler)
        return os.path.join(self.full_fs, "output")

    def unmount(self):
        if self.full_fs:
            subprocess.run(["umount", "-l", self.full_fs], check=False)
            self.full_fs = None

    def cancel_jobs(self):
        """Cancels what is left of Slurm's jobs and waits until the cluster is free again."""
        if not (self.keeper and self.keeper.slurm_conf):
            return
        env = dict(os.environ, SLURM_CONF=self.keeper.slurm_conf)
        first = self.keeper.hosts[0]
        for _ in range(60):
            done = subprocess.run([ON_HOST, first, "squeue", "-h", "-o", "%i"], env=env,
                                  text=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  timeout=30)
            jobs = done.stdout.split()
            if not jobs:
                return
            subprocess.run([ON_HOST, first, "scancel", "--full", *jobs], env=env,
                           stderr=subprocess.DEVNULL, timeout=30)
            time.sleep(0.5)


def proc_stat(pid):
    """(command name, state, start time) of a process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            text = stat.read().decode(errors="replace")
    except OSError:
        return None
    comm = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return comm, fields[0], fields[19]


def tagged(tag, known, netns=(), spared=frozenset()):
    """{pid: (name, state)} of the live processes of a run: those whose environment carries its
    tag, and those in one of the network namespaces netns (as /proc/PID/ns/net names them) but
    the spared, and those seen so before that are still there (a zombie's environment cannot be
    read)."""
    needle = f"{TAG}={tag}".encode()
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        stat = proc_stat(pid)
        if stat is None:
            continue
        # A zombie is over; only its parent's waiting is left.
        if known.get(pid) == stat[2]:
            if stat[1] != "Z":
                found[pid] = stat[:2]
            continue
        try:
            ours = bool(netns) and pid not in spared and os.readlink(f"/proc/{pid}/ns/net") in netns
            if not ours and tag is not None:
                with open(f"/proc/{pid}/environ", "rb") as environ:
                    ours = needle in environ.read().split(b"\0")
        except OSError:
            continue
        if ours:
            known[pid] = stat[2]
            if stat[1] != "Z":
                found[pid] = stat[:2]
    return found


def describe(processes):
    """'range_sum ×3 (stopped), orted' for {pid: (name, state)}."""
    names = {"T": "stopped", "t": "stopped"}
    counted = collections.Counter((name, names.get(state, "")) for name, state in
                                  processes.values())
    parts = []
    for (name, state), count in sorted(counted.items()):
        parts.append(f"{name}{f' ×{count}' if count > 1 else ''}{f' ({state})' if state else ''}")
    return ", ".join(parts)


HOST_NAME = re.compile(r"\b[a-z]{2}[0-9]+h[0-9]+\b")


def launcher_lines(out, err):
    """The launcher's own messages (not range_sum's), numbers and host names left out."""
    seen = []
    for line in out.splitlines() + err.splitlines():
        line = line.strip()
        if not line or line.startswith(("Node ", "range_sum: ")) or set(line) <= set("=*-"):
            continue
        line = HOST_NAME.sub("HOST", line)
        line = re.sub(r"[0-9]+", "#", line)
        line = re.sub(r"\s+", " ", line)[:110]
        if line not in seen:
            seen.append(line)
    return seen


OURS = re.compile(r"^range_sum: node ([0-9]+) (.*)$")


def our_lines(err):
    """range_sum's lines as {what: [nodes]}; other lines of ours whole."""
    lines = collections.defaultdict(list)
    for line in err.splitlines():
        if not line.startswith("range_sum: "):
            continue
        match = OURS.match(line)
        if match:
            lines[match.group(2)].append(int(match.group(1)))
        else:
            lines[line[len("range_sum: "):]].append(-1)
    return {what: sorted(nodes) for what, nodes in lines.items()}


def exit_codes(out):
    """The statuses that hydra's -print-all-exitcodes shows, in host order."""
    codes = []
    listing = False
    for line in out.splitlines():
        if "Exit codes:" in line:
            listing = True
            line = line.split("Exit codes:", 1)[1]
        if listing:
            match = re.fullmatch(r"\s*\[[^\]]+\] ([0-9,-]+)\s*", line)
            if not match:
                listing = False
                continue
            codes.extend(int(c) for c in match.group(1).split(","))
    return codes


def full_pipe():
    """(reader, writer) of a pipe whose buffer is full, the writer blocking again."""
    reader, writer = os.pipe()
    os.set_blocking(writer, False)
    try:
        while os.write(writer, b"\0" * 65536) > 0:
            pass
    except BlockingIOError:
        pass
    os.set_blocking(writer, True)
    return reader, writer


def stacks_of(pid):
    """The stacks of a process's threads as gdb shows them ("" without gdb), and its main
    thread's innermost frames, each a function's name or, where the library has none to give,
    the library's ("poll < libevent_core < event_base_loop")."""
    try:
        done = subprocess.run(["gdb", "-batch", "-nx", "-p", str(pid), "-ex",
                               "thread apply all bt"], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return "", []
    frames = []
    main = done.stdout.rpartition("\nThread 1 ")[2]
    for function, library in re.findall(r"^#[0-9]+ +(?:0x[0-9a-f]+ in )?(\S+) \(.*?\)"
                                        r"(?: from (?:target:)?(\S+))?", main, re.MULTILINE):
        if function.startswith("__libc_start"):
            break
        if function == "??":
            function = re.sub(r"\.so.*", "", os.path.basename(library or "?"))
        function = re.sub(r"^__GI___", "", function)
        if not frames or frames[-1] != function:
            frames.append(function)
    return done.stdout, frames[:6]


def run_once(batch, ctx, logs, index):
    ctx.counter += 1
    tag = f"{os.getpid()}-{ctx.counter}"
    argv, env = ctx.command(batch, tag)
    stdout, keep_open, stderr, unread = subprocess.PIPE, None, subprocess.PIPE, []
    if batch.stdout == "devfull":
        keep_open = stdout = open("/dev/full", "w")
    elif batch.stdout == "fullfs":
        keep_open = stdout = open(ctx.full_file_system(), "w")
    elif batch.stdout == "gone":
        reader, writer = os.pipe()
        os.close(reader)
        stdout = writer
    elif batch.stdout == "closed":
        stdout = subprocess.DEVNULL
    elif batch.stdout == "fullpipe":
        reader, stdout = full_pipe()
        unread += [reader, stdout]
    if batch.stderr == "fullpipe":
        reader, stderr = full_pipe()
        unread += [reader, stderr]
    started = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=stderr, start_new_session=True)
    if batch.stdout == "gone":
        os.close(writer)
    # Our own ends of the full pipes' writers go; the readers stay open, unread, until the end.
    for fd in unread[1::2]:
        os.close(fd)
    if keep_open:
        keep_open.close()
    out, err, announced = [], [], threading.Event()

    def read_out():
        count = 0
        for line in proc.stdout:
            out.append(line)
            if line.startswith(b"Node ") and b": ChunkSize = " in line:
                count += 1
                if count == batch.nodes:
                    announced.set()

    readers = []
    if proc.stderr:
        readers.append(threading.Thread(target=lambda: err.extend(proc.stderr), daemon=True))
    if proc.stdout:
        readers.append(threading.Thread(target=read_out, daemon=True))
    for reader in readers:
        reader.start()
    known = {}
    record = {"key": batch.key(), "case": batch.case, "variant": batch.variant,
              "mpi": batch.mpi, "where": batch.where, "run": index, "release": ctx.release,
              "watch": batch.watch, "from": "start", "load": os.getloadavg()[0],
              "at": time.time()}
    t0 = started
    if batch.signals or batch.cut is not None:
        if batch.signal_at == "started":
            # Every node's process runs, held before MPI start-up; a moment more, for all of them
            # to reach the hold.
            deadline = time.monotonic() + 60
            while sum(1 for name, _ in ctx.processes(tag, known).values()
                      if name == "range_sum") < batch.nodes:
                if time.monotonic() > deadline or proc.poll() is not None:
                    record["problem"] = "not every node was started within 60 s"
                    break
                time.sleep(0.1)
            time.sleep(1)
        elif not announced.wait(60):
            record["problem"] = "not every node announced its block within 60 s"
    if batch.cut is not None:
        failure = ctx.cut_off(batch.cut, True)
        if failure:
            record["problem"] = f"could not cut the host off: {failure.strip()}"
    if batch.signals:
        record["from"] = "signal"
        t0 = time.monotonic()
        for delay, signum in batch.signals:
            time.sleep(delay)
            try:
                os.kill(proc.pid, signum)
            except ProcessLookupError:
                pass
    status, ended, gone, left_at_end, left = None, None, None, None, {}
    limit = t0 + batch.watch
    while True:
        now = time.monotonic()
        if ended is None and proc.poll() is not None:
            status, ended = proc.returncode, now - t0
            if status < 0:
                # As a shell reports a command killed by a signal.
                record["killed_by"] = signal.Signals(-status).name
                status = 128 - status
            left_at_end = ctx.processes(tag, known)
            left_at_end.pop(proc.pid, None)
            limit = max(limit, now + 5)
        left = ctx.processes(tag, known)
        if ended is not None:
            left.pop(proc.pid, None)
            if not left:
                gone = time.monotonic() - t0
                break
        if now >= limit:
            break
        time.sleep(0.1)
    record.update(status=status, ended=ended, gone=gone,
                  left_at_end=describe(left_at_end) if left_at_end else "",
                  left=describe(left) if gone is None else "")
    stacks = ""
    if batch.stacks and ended is None:
        stacks, record["stack"] = stacks_of(proc.pid)
    # Again until none is left: what is killed cannot start more, but what it started just
    # before may not have been seen yet.
    for _ in range(50):
        remaining = ctx.processes(tag, known)
        remaining.pop(proc.pid, None)
        if not remaining:
            break
        for pid in remaining:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.1)
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    proc.wait()
    ctx.cancel_jobs()
    if batch.cut is not None:
        ctx.cut_off(batch.cut, False)
    for fd in unread[0::2]:
        os.close(fd)
    for reader in readers:
        reader.join(timeout=10)
    out_text = b"".join(out).decode(errors="replace")
    err_text = b"".join(err).decode(errors="replace")
    record["lines"] = our_lines(err_text)
    record["totals"] = len(re.findall(r"^Node 0: The total sum is -?[0-9]+$", out_text,
                                      re.MULTILINE))
    record["launcher"] = launcher_lines(out_text, err_text)
    if batch.flags:
        record["exit_codes"] = exit_codes(out_text)
    base = os.path.join(logs, f"{batch.label()}.{index}")
    with open(base + ".log", "w") as log:
        log.write(f"command: {shlex.join(argv)}\n")
        log.write(f"set: {json.dumps({k: v for k, v in env.items() if os.environ.get(k) != v})}\n")
        log.write(f"record: {json.dumps(record)}\n--- stdout\n{out_text}--- stderr\n{err_text}")
        if stacks:
            log.write(f"--- the launcher's stacks at the watch's end\n{stacks}")
    return record


class HeavyLock:
    """The machine-wide lock for heavy runs: held for all the cases of one heavy launcher, since
    taken case by case it would have to be won again from every other waiting run each time."""

    def __init__(self, wanted):
        self.wanted, self.file = wanted, None

    def __enter__(self):
        if self.wanted:
            self.file = open(HEAVY_LOCK, "a")
            fcntl.flock(self.file, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        if self.file:
            fcntl.flock(self.file, fcntl.LOCK_UN)
            self.file.close()
            self.file = None


def run_batch(batch, ctx, args, records_file, logs):
    planned = {"runs": args.runs, "few": args.few_runs, "many": args.many_runs}[batch.runs]
    records = []
    index = 0
    while index < planned:
        record = run_once(batch, ctx, logs, index)
        records.append(record)
        records_file.write(json.dumps(record) + "\n")
        records_file.flush()
        index += 1
        # A case that outlives its watch every time says so in a few runs.
        if index == 2 and all(r["status"] is None for r in records):
            planned = min(planned, args.few_runs)
    records_file.write(json.dumps({"done": batch.key(), "release": ctx.release}) + "\n")
    records_file.flush()
    print(f"  {batch.key()}: {summarize(records)['status']}", flush=True)
    return records


def counted(counter):
    """'130 ×7, 0 ×3': each value with the number of runs that gave it, unless all runs did."""
    if len(counter) == 1:
        return next(iter(counter))
    return ", ".join(f"{value} ×{count}" for value, count in counter.most_common())


def span(values):
    values = sorted(values)
    if not values:
        return ""
    low, high = values[0], values[-1]
    return f"{low:.1f} s" if high - low < 0.05 else f"{low:.1f}–{high:.1f} s"


def lines_signature(lines):
    """One run's lines: 'stopped by SIGTERM (3 nodes) + node 0: ended before ...'."""
    parts = []
    for what, nodes in sorted(lines.items()):
        if nodes == [-1] * len(nodes):
            parts.append(what if len(nodes) == 1 else f"{what} ({len(nodes)} times)")
        elif len(nodes) == 1:
            parts.append(f"node {nodes[0]}: {what}")
        else:
            parts.append(f"{what} ({len(nodes)} nodes)")
    return " + ".join(parts) or "none"


def summarize(records):
    statuses = collections.Counter(
        "none" if r["status"] is None else
        f"{r['status']} (killed by {r['killed_by']})" if r.get("killed_by") else str(r["status"])
        for r in records)
    lines = collections.Counter(lines_signature(r["lines"]) for r in records)
    totals = collections.Counter(
        {0: "no", 1: "yes"}.get(r["totals"], f"{r['totals']} totals") for r in records)
    ended = [r["ended"] for r in records if r["ended"] is not None]
    ended_text = span(ended)
    if len(ended) < len(records):
        ended_text += (", " if ended_text else "") + \
            f"not within {records[0]['watch']} s ×{len(records) - len(ended)}"
    gone = [r["gone"] for r in records if r["gone"] is not None]
    left = collections.Counter(r["left"] for r in records if r["gone"] is None)
    after = collections.Counter(r["left_at_end"] for r in records
                                if r["ended"] is not None and r["left_at_end"])
    left_text = []
    if gone:
        left_text.append(f"all gone after {span(gone)}" +
                         (f" ({len(gone)} runs)" if len(gone) < len(records) else ""))
    for what, count in left.most_common():
        left_text.append(f"still running at the watch's end: {what or '?'}"
                         + (f" ×{count}" if count > 1 else ""))
    if after:
        left_text.append("when the launcher ended: " + counted(after))
    stacks = collections.Counter(" < ".join(r["stack"]) or "?" for r in records if "stack" in r)
    if stacks:
        left_text.append("the waiting launcher's main thread: " + "; ".join(
            f"{what} ×{count}" for what, count in stacks.most_common()))
    codes = ""
    if any("exit_codes" in r for r in records):
        zeros = sum(1 for r in records if r.get("exit_codes") and not any(r["exit_codes"]))
        codes = f"{zeros} of {len(records)}"
    return {"status": counted(statuses), "lines": counted(lines), "total": counted(totals),
            "ended": ended_text, "left": "; ".join(left_text), "runs": len(records),
            "codes": codes, "from": records[0]["from"]}


WHERE_NAMES = {"local": "mpiexec, 1 host", "hosts2": "mpiexec, 2 hosts",
               "hosts8": "mpiexec, 8 hosts", "hosts64": "mpiexec, 64 hosts", "srun": "srun"}
CASE_TITLES = {
    "interrupt": "A signal to the launcher mid-run (times from the signal)",
    "node-signal": "Node 2 ended by a signal mid-run, no deadline (times from the start)",
    "node-stop": "Node 2 stopped (SIGSTOP) mid-run, RANGE_SUM_TIMEOUT=5 (times from the start)",
    "early-exit": "A node that calls exit(0) or _exit(0) mid-run, no deadline (times from the "
                  "start)",
    "output": "The launcher's standard output (times from the start)",
    "lost": "What the launcher loses (times from the start)",
    "hydra-zero": "MPICH: SIGINT or SIGTERM to mpiexec mid-run, by processes a host (times from "
                  "the signal)",
    "blocked-output": "The launcher's own output a full pipe that nobody reads (times from the "
                      "start)",
    "start-up": "A signal to the launcher while every node is held before MPI start-up (times "
                "from the signal)",
    "vanished": "A node that vanishes mid-run (times from the start)",
}


def launcher_name(record):
    mpi = {"openmpi": "Open MPI", "mpich": "MPICH"}[record["mpi"]]
    where = WHERE_NAMES[record["where"]]
    if record["where"] == "srun":
        return f"srun --mpi={PLUGIN[record['mpi']]} ({mpi})"
    return f"{mpi} {where}"


def tables(records):
    """The Markdown tables of all records: per release, per case, one row per batch."""
    text = []
    by_release = collections.defaultdict(lambda: collections.defaultdict(list))
    for record in records:
        by_release[record["release"]][record["key"]].append(record)
    for rel, batches_seen in by_release.items():
        text.append(f"# {rel}\n")
        for case in ALL_CASES:
            keys = [k for k in batches_seen if batches_seen[k][0]["case"] == case]
            # Launcher by launcher, each case's variants in the order they were measured.
            keys.sort(key=lambda k: (ALL_WHERE.index(batches_seen[k][0]["where"]),
                                     ["openmpi", "mpich"].index(batches_seen[k][0]["mpi"])))
            if not keys:
                continue
            text.append(f"## {CASE_TITLES[case]}\n")
            if case == "hydra-zero":
                text.append("| Launch | What | Runs | mpiexec's status | every recorded status 0 "
                            "(-print-all-exitcodes) | range_sum lines | Total |")
                text.append("|---|---|---|---|---|---|---|")
            else:
                text.append("| Launcher | What | Runs | Launcher's status | range_sum lines "
                            "(runs) | Total | Launcher ended after | Left running |")
                text.append("|---|---|---|---|---|---|---|---|")
            for key in keys:
                runs = batches_seen[key]
                s = summarize(runs)
                who = launcher_name(runs[0])
                if case == "hydra-zero":
                    text.append(f"| {who} | {runs[0]['variant']} | {s['runs']} | {s['status']} "
                                f"| {s['codes']} | {s['lines']} | {s['total']} |")
                else:
                    text.append(f"| {who} | {runs[0]['variant']} | {s['runs']} | {s['status']} "
                                f"| {s['lines']} | {s['total']} | {s['ended']} | {s['left']} |")
            text.append("")
        text.append("## The launchers' own messages (numbers as #, host names as HOST)\n")
        for key, runs in batches_seen.items():
            lines = collections.Counter(line for r in runs for line in r["launcher"])
            if lines:
                text.append(f"- {launcher_name(runs[0])}, {runs[0]['case']}, "
                            f"{runs[0]['variant']}: " +
                            " | ".join(f"`{line}`{f' ({n}/{len(runs)})' if n < len(runs) else ''}"
                                       for line, n in lines.most_common(6)))
        text.append("")
    return "\n".join(text)


def read_records(folders, done=None):
    """The runs recorded in each folder; `done` collects the batches that were completed."""
    records = []
    for folder in folders:
        with open(os.path.join(folder, "runs.jsonl")) as runs:
            for line in runs:
                if not line.strip():
                    continue
                record = json.loads(line)
                if "done" in record:
                    if done is not None:
                        done.add((record["release"], record["done"]))
                else:
                    records.append(record)
    return records


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", nargs="+")
    parser.add_argument("--table", action="store_true")
    parser.add_argument("--new", action="store_true", help="drop OUT's earlier runs first")
    parser.add_argument("--resume", action="store_true",
                        help="leave out the cases that OUT has complete for this release")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--few-runs", type=int, default=3)
    parser.add_argument("--many-runs", type=int, default=40)
    parser.add_argument("--cases", default=",".join(ALL_CASES))
    parser.add_argument("--where", default=",".join(ALL_WHERE))
    parser.add_argument("--mpis", default="openmpi,mpich")
    parser.add_argument("--openmpi-build", default=os.path.join(ROOT, "build", "openmpi"))
    parser.add_argument("--mpich-build", default=os.path.join(ROOT, "build", "mpich"))
    parser.add_argument("--build", help="measure this build tree alone, under its own MPI")
    parser.add_argument("--prefix", default="ms")
    parser.add_argument("--subnet", default="10.244")
    parser.add_argument("--slurm-prefix", default="mt")
    parser.add_argument("--slurm-subnet")
    args = parser.parse_args()
    if args.table:
        print(tables(read_records(args.out)))
        return
    if len(args.out) != 1:
        parser.error("one OUT folder to measure into")
    if args.build:
        mpi = "openmpi" if re.search(r"Open ?MPI|OpenRTE", first_line(
            [mpiexec_of(args.build), "--version"])) else "mpich"
        setattr(args, f"{mpi}_build", args.build)
        args.mpis = mpi
    for name in ("cases", "where", "mpis"):
        setattr(args, name, [w for w in getattr(args, name).split(",") if w])
    unknown = (set(args.cases) - set(ALL_CASES)) | (set(args.where) - set(ALL_WHERE)) | \
        (set(args.mpis) - {"openmpi", "mpich"})
    if unknown:
        parser.error(f"unknown: {', '.join(sorted(unknown))}")
    if os.geteuid() != 0 and (set(args.where) - {"local"} or "output" in args.cases):
        sys.exit("launcher_statuses.py: the test hosts, the cluster and the full file system "
                 "need root")
    out = os.path.abspath(args.out[0])
    logs = os.path.join(out, "logs")
    os.makedirs(logs, exist_ok=True)

    def stop(signum, _frame):
        raise SystemExit(128 + signum)

    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)
    ctx = Context(args, out)
    ctx.release = release()
    print(f"{ctx.release}; measuring into {out}", flush=True)
    started = time.monotonic()
    todo = batches(args)
    if args.resume and os.path.exists(os.path.join(out, "runs.jsonl")):
        done = set()
        read_records([out], done)
        todo = [b for b in todo if (ctx.release, b.key()) not in done]
    try:
        with open(os.path.join(out, "runs.jsonl"), "w" if args.new else "a") as records_file:
            for where in ALL_WHERE:
                group = [b for b in todo if b.where == where]
                if not group:
                    continue
                # More than 16 processes, or a cluster.
                heavy = where in ("hosts64", "srun") or max(b.nodes for b in group) > 16
                with HeavyLock(heavy):
                    print(f"== {where}: {len(group)} batches", flush=True)
                    if where.startswith("hosts"):
                        ctx.start_hosts(host_count(where))
                    elif where == "srun":
                        ctx.start_slurm()
                    try:
                        for batch in group:
                            run_batch(batch, ctx, args, records_file, logs)
                    finally:
                        ctx.stop()
                        ctx.unmount()
    finally:
        ctx.stop()
        ctx.unmount()
    records = read_records([out])
    table = tables(records)
    with open(os.path.join(out, "statuses.md"), "w") as md:
        md.write(table + "\n")
    print(table)
    print(f"took {time.monotonic() - started:.0f} s")
    problems = [f"{r['key']} run {r['run']}: {r['problem']}" for r in records if "problem" in r]
    if problems:
        sys.exit("runs that did not go as planned:\n" + "\n".join(problems))


if __name__ == "__main__":
    main()
