#!/usr/bin/env python3
"""Serves range_sum's --report metrics through Debian's node exporter, as a site does, and reads
them back as Prometheus would: the exporter's textfile collector, and no other, on a folder of
reports; its /metrics scraped and read by python3-prometheus-client's parser.

Usage: metrics_test.py --program RANGE_SUM --mpiexec MPIEXEC --preload KILL_RANK_LIBRARY

Into one folder, at once: a good run with --pairs and a run whose partial sum is altered on its
way to node 0 (status 3), each with a --name of its own, and a run named by its file alone
whose node 1 waits at the gather. The exporter is scraped while that run is under way (its
report says so) and again once all three have ended; every range_sum sample must be there with
the value that the test's own account of the run gives, and the collector must report no error.
Last, a file that is not in the text format must make the collector report one, so that its
silence above means something. Exits 77 (skipped) where the exporter or the parser is missing.
"""

import argparse
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

# The parser is python3-prometheus-client's; Debian's python3 has it where another on PATH may
# not: the test then runs under Debian's.
try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != \
            os.path.realpath("/usr/bin/python3") and "METRICS_TEST_REEXEC" not in os.environ:
        os.environ["METRICS_TEST_REEXEC"] = "1"
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    print("skipped: python3-prometheus-client is not installed")
    sys.exit(77)

EXPORTER = "prometheus-node-exporter"
PORTS = range(19310, 19320)  # this test's own, on 127.0.0.1 alone
N = 1000
HOST = socket.gethostname()
# Every family that range_sum writes; any other range_sum_ name is a stray.
FAMILIES = {"passed", "running", "exit_status", "last_run_timestamp_seconds", "run_seconds",
            "nodes", "n", "hosts", "host_startup_seconds", "pairs_failed",
            "pair_round_trip_seconds"}


def start_exporter(folder, log):
    """(process, port) of a node exporter with the textfile collector alone on `folder`, on the
    first of PORTS that it could listen on (another run of this test may hold some). A file of
    this process's own in `folder` tells ours from another's; it is gone on return."""
    owner = os.path.join(folder, "owner.prom")
    with open(owner, "w") as mark:
        mark.write(f"metrics_test_owner {os.getpid()}\n")
    for port in PORTS:
        exporter = subprocess.Popen(
            [EXPORTER, "--collector.disable-defaults", "--collector.textfile",
             f"--collector.textfile.directory={folder}",
             f"--web.listen-address=127.0.0.1:{port}"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        for _ in range(100):
            if exporter.poll() is not None:
                break
            try:
                text = scrape(port)
            except (urllib.error.URLError, ConnectionError):
                time.sleep(0.05)
                continue
            if f"metrics_test_owner {os.getpid()}" in text:
                os.remove(owner)
                return exporter, port
            break
        stop(exporter)
    sys.exit(f"no node exporter could listen on any of 127.0.0.1:{PORTS.start}-{PORTS.stop - 1}")


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def scrape(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=10) as answer:
        if answer.status != 200:
            raise ConnectionError(f"HTTP {answer.status}")
        return answer.read().decode()


def read_scrape(text):
    """{(name, labels as sorted tuples): value}, and {family: (type, help)} of range_sum's
    families, as the client library's parser reads the exposition."""
    samples, families = {}, {}
    for family in text_string_to_metric_families(text):
        if family.name.startswith("range_sum_"):
            families[family.name] = (family.type, family.documentation)
        for sample in family.samples:
            samples[(sample.name, tuple(sorted(sample.labels.items())))] = sample.value
    return samples, families


class Run:
    """One run of range_sum into the folder, and what the test knows of it: its name in the
    report, its nodes, the status node 0 must report, and whether it checks pairs."""

    def __init__(self, args, folder, file, name, nodes, status, env, options=(), least=0):
        self.name = name or os.path.splitext(file)[0]
        self.least = least  # seconds that the run takes at least (a node held that long)
        self.file = os.path.join(folder, file)
        self.nodes, self.status, self.pairs = nodes, status, "--pairs" in options
        command = [args.mpiexec, "-n", str(nodes), args.program, *options,
                   f"--report={self.file}", *([f"--name={name}"] if name else []), str(N)]
        self.began = time.time()
        self.process = subprocess.Popen(command, env=dict(os.environ, **env),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)

    def wait(self):
        self.out, self.err = self.process.communicate(timeout=120)
        self.ended = time.time()
        return self.process.returncode


def expected(run, under_way):
    """{(name, labels): value or a check} of the run's samples, as the test's account of the run
    has them; a check is a function of the sample's value and of the run's seconds."""
    check = (("check", run.name),)
    name = lambda family: f"range_sum_{family}"
    began = lambda value, _: run.began - 1 <= value <= time.time() + 1
    # As long as the run took by the test's clock, no less than its node was held.
    took = lambda value, _: run.least <= value <= run.ended - run.began + 1 and value > 0
    # A node's start-up, by its own clock, within the run by the test's (a node may start before
    # node 0, whose clock gives the run's seconds); a pair's round trip within node 0's run.
    in_wall_time = lambda value, _: 0 < value <= run.ended - run.began + 1
    within_run = lambda value, seconds: 0 < value <= seconds
    if under_way:
        # The report as the run starts: nothing that the run has not found yet.
        return {(name("passed"), check): 0, (name("running"), check): 1,
                (name("exit_status"), check): -1,
                (name("last_run_timestamp_seconds"), check): began,
                (name("run_seconds"), check): lambda value, _: value >= 0}
    want = {(name("passed"), check): 1 if run.status == 0 else 0,
            (name("running"), check): 0, (name("exit_status"), check): run.status,
            (name("last_run_timestamp_seconds"), check): began,
            (name("run_seconds"), check): took, (name("nodes"), check): run.nodes,
            (name("n"), check): N, (name("hosts"), check): 1,
            (name("host_startup_seconds"), (*check, ("host", HOST))): in_wall_time}
    if run.pairs:
        want[(name("pairs_failed"), check)] = 0
        want[(name("pair_round_trip_seconds"), check)] = within_run
    return want


def compare(label, samples, families, runs):
    """Whether the scrape's range_sum samples are exactly the runs' expected ones; prints each
    difference. runs: (run, under_way) pairs."""
    good = True
    want = {}
    for run, under_way in runs:
        want.update(expected(run, under_way))
    seconds = {run.name: samples.get(("range_sum_run_seconds", (("check", run.name),)))
               for run, _ in runs}
    got = {key: value for key, value in samples.items() if key[0].startswith("range_sum_")}
    for key in sorted(set(want) | set(got)):
        if key not in got:
            print(f"WRONG: {label}: no sample {key}")
            good = False
        elif key not in want:
            print(f"WRONG: {label}: a sample that the run does not give: {key} = {got[key]}")
            good = False
        else:
            rule, value = want[key], got[key]
            held = rule(value, seconds[dict(key[1])["check"]]) if callable(rule) else \
                value == rule
            if not held:
                print(f"WRONG: {label}: {key} = {value}"
                      + ("" if callable(rule) else f", expected {rule}"))
                good = False
    for family, (kind, help_text) in families.items():
        if family[len("range_sum_"):] not in FAMILIES or kind != "gauge" or not help_text:
            print(f"WRONG: {label}: family {family}: type {kind}, help {help_text!r}")
            good = False
    return good


def collector_ok(label, samples, folder, files, broken=()):
    """Whether the textfile collector read every one of `files` and reported an error exactly
    when `broken` holds some."""
    good = True
    error = samples.get(("node_textfile_scrape_error", ()))
    if error != (1 if broken else 0):
        print(f"WRONG: {label}: node_textfile_scrape_error is {error}")
        good = False
    if samples.get(("node_scrape_collector_success", (("collector", "textfile"),))) != 1:
        print(f"WRONG: {label}: the textfile collector did not succeed")
        good = False
    read = {dict(labels)["file"] for name, labels in samples
            if name == "node_textfile_mtime_seconds"}
    if read != {os.path.join(folder, f) for f in files}:
        print(f"WRONG: {label}: the collector read {sorted(read)}, not {sorted(files)}")
        good = False
    return good


def main():
    parser = argparse.ArgumentParser()
    for option in ("--program", "--mpiexec", "--preload"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    if subprocess.run(["sh", "-c", f"command -v {EXPORTER}"], capture_output=True).returncode:
        print(f"skipped: {EXPORTER} is not installed (Debian package prometheus-node-exporter)")
        return 77
    good = True
    with tempfile.TemporaryDirectory() as folder, \
            open(os.path.join(folder, "exporter.log"), "w+") as log:
        reports = os.path.join(folder, "reports")
        os.mkdir(reports)
        exporter, port = start_exporter(reports, log)
        try:
            held = Run(args, reports, "held.prom", None, 2, 0,
                       {"LD_PRELOAD": args.preload, "RANGE_SUM_KILL_RANK": "1",
                        "RANGE_SUM_KILL_AT": "gather", "RANGE_SUM_KILL_SIGNAL": "PAUSE",
                        "RANGE_SUM_PAUSE_SECONDS": "6"}, least=6)
            runs = [Run(args, reports, "good.prom", "site good", 3, 0, {}, ("--pairs",)),
                    Run(args, reports, "wrong.prom", 'site "wrong"', 2, 3,
                        {"LD_PRELOAD": args.preload, "RANGE_SUM_ALTER_RANK": "1",
                         "RANGE_SUM_ALTER_BY": "1"})]
            # The held run's report of a run under way, once the other two have ended; its node 0
            # writes it as it starts, which may come after them on a busy machine.
            for run in runs:
                run.wait()
            for _ in range(100):
                if os.path.exists(held.file) or held.process.poll() is not None:
                    break
                time.sleep(0.05)
            if held.process.poll() is None and os.path.exists(held.file):
                text = scrape(port)
                print("under way:\n" + "\n".join(
                    line for line in text.splitlines() if 'check="held"' in line))
                samples, families = read_scrape(text)
                good &= collector_ok("under way", samples, reports,
                                     ["held.prom", "good.prom", "wrong.prom"])
                good &= compare("under way", samples, families,
                                [(held, True), *((run, False) for run in runs)])
            else:
                print("WRONG: the held run ended, or wrote no report, before it could be scraped")
                good = False
            runs.append(held)
            for run in runs:
                status = run.wait() if run is held else run.process.returncode
                total = f"Node 0: The total sum is {N * (N + 1) // 2}" in run.out.splitlines()
                if status != run.status or (run.status == 0 and not total):
                    print(f"WRONG: {run.name}: status {status}, expected {run.status}\n"
                          f"--- stdout ---\n{run.out}--- stderr ---\n{run.err}---")
                    good = False
            left = sorted(f for f in os.listdir(reports) if not f.endswith(".prom"))
            if left:
                print(f"WRONG: files other than the reports left in the folder: {left}")
                good = False
            text = scrape(port)
            samples, families = read_scrape(text)
            good &= collector_ok("ended", samples, reports,
                                 ["held.prom", "good.prom", "wrong.prom"])
            good &= compare("ended", samples, families, [(run, False) for run in runs])
            for run in runs:
                with open(run.file) as report:
                    mine = read_scrape(report.read())[0]
                if any(samples.get(key) != value for key, value in mine.items()):
                    print(f"WRONG: the exporter does not serve {run.file} as it is")
                    good = False
            print("ended:\n" + "\n".join(line for line in text.splitlines()
                                         if line.startswith(("range_sum_", "node_textfile"))))

            # The control: a file the text format rejects is reported, and the others still read.
            with open(os.path.join(reports, "broken.prom"), "w") as broken:
                broken.write('range_sum_passed{check="broken"} yes\n')
            samples, _ = read_scrape(scrape(port))
            good &= collector_ok("with a broken file beside them", samples, reports,
                                 ["held.prom", "good.prom", "wrong.prom"], broken=True)
        finally:
            stop(exporter)
        log.seek(0)
        errors = [line for line in log.read().splitlines() if "level=error" in line and
                  "broken.prom" not in line]
        if errors:
            print("WRONG: the exporter logged errors:\n" + "\n".join(errors))
            good = False
    print("ok" if good else "FAILED")
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
