#!/usr/bin/env python3
"""Checks the report's forms as the tools that sites use read them.

report_forms writes a table of runs in each form, and each file is held to its reader
(jsonschema and the schema of doc/, xmllint and junitparser, prometheus_client's parser) and to
the values written out here for its run. Debian's modules are the system Python's.

Usage: report_forms_test.py REPORT_FORMS SCHEMA [EMULATOR...]   (exit 77: a reader is missing)
"""

import json
import math
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import jsonschema
    import junitparser
    from prometheus_client.parser import text_string_to_metric_families
except ImportError as missing:
    print(f"skipped: {missing.name} is not installed (python3-jsonschema, python3-junitparser, "
          "python3-prometheus-client)")
    sys.exit(77)
if shutil.which("xmllint") is None:
    print("skipped: xmllint is not installed (libxml2-utils)")
    sys.exit(77)

# The first line of each form, as range_sum knows its own reports by it.
SIGNATURES = {
    "json": '{\n  "schema": "range_sum report ',
    "xml": '<?xml version="1.0" encoding="UTF-8"?>\n<!-- range_sum report ',
    "prom": "# range_sum report ",
}

STARTED = "2027-01-15T08:00:00"
ODD_HOST = r"n\xff\x01x"  # the bytes 0xff and 0x01, as every form gives them back
ODD_NAME = "\"quoted\" <run> & 'more'"
OPEN_MPI = "Open MPI v4.1.4, package: Debian OpenMPI, ident: 4.1.4, repo rev: v4.1.4, May 26, 2022"
UNDER_WAY = ("the run was under way when this report was written: it has not ended, or it "
             "ended with no word (killed, or crashed)")
REFUSAL = ("range_sum: node 0 (host h1): the nodes were given different arguments: node 0 (host "
           "h1) has N = 10, node 1 (host h1) has N = 20; every node must be started with the "
           "same N")
PAIR_FAILED = ("range_sum: node 0 (host h1): nodes 0 (host h1) and 2 (host h2) could not "
               "exchange a message within 5 s")
MISPLACED = (f"node 1 (host {ODD_HOST}) has the local rank 0 of another node of its host: the "
             "launcher's layout does not match the hosts")
MISPLACED_LINE = (f"range_sum: node 0 (host {ODD_HOST}): the nodes are not where the launcher "
                  f"put them: {MISPLACED}")


def node(rank, host, address, cpus, local_rank, startup, total):
    return {"rank": rank, "host": host, "address": address, "cpus": cpus,
            "local_rank": local_rank, "startup_seconds": startup, "sum": total}


def pair(a, b, hosts, round_trip):
    return {"nodes": [a, b], "hosts": hosts, "passed": round_trip is not None,
            "round_trip_seconds": round_trip}


def report(name, host, seconds, processes, variable, stage, n, nodes, pairs, total, status,
           lines, left_out):
    return {"schema": "range_sum report 2", "name": name,
            "run": {"host": host, "pid": 4242, "started": STARTED + "Z", "seconds": seconds},
            "mpi": {"built_for": "Open MPI 4.1.4", "running_with": OPEN_MPI},
            "launcher": {"variable": variable, "processes": processes},
            "stage": stage, "N": n, "nodes": nodes, "pairs": pairs, "total": total,
            "status": status, "passed": status == 0, "lines": lines, "lines_left_out": left_out}


def metrics(check, status, seconds, nodes, n, startups, pairs_failed=None, round_trip=None):
    """Every sample of a run's metrics: (name, labels) to value."""
    labels = (("check", check),)
    samples = {
        ("range_sum_passed", labels): 1.0 if status == 0 else 0.0,
        ("range_sum_running", labels): 1.0 if status < 0 else 0.0,
        ("range_sum_exit_status", labels): float(status),
        ("range_sum_last_run_timestamp_seconds", labels): 1800000000.0,
        ("range_sum_run_seconds", labels): seconds,
        ("range_sum_nodes", labels): float(nodes),
        ("range_sum_hosts", labels): float(len(startups)),
    }
    if n is not None:
        samples[("range_sum_n", labels)] = float(n)
    for host, startup in startups.items():
        samples[("range_sum_host_startup_seconds", labels + (("host", host),))] = startup
    if pairs_failed is not None:
        samples[("range_sum_pairs_failed", labels)] = float(pairs_failed)
    if round_trip is not None:
        samples[("range_sum_pair_round_trip_seconds", labels)] = round_trip
    return samples


# Each run's file, its report, its JUnit cases (classname, name, time, failure or None) and its
# metrics, worked out by hand from the records that report_forms.cpp fills: stage k is reached
# 0.1 s + k * 0.1 s after the start (the pairs at 0.2 s, the verdict at 0.6 s).
RUNS = {
    "good": (
        report("nightly", "h1", 0.7, 4, "OMPI_COMM_WORLD_SIZE", "verdict", 10,
               [node(0, "h1", "10.1.0.1", "0-1", 0, 0.21, 6),
                node(1, "h1", "10.1.0.1", "2-3", 1, 0.25, 15),
                node(2, "h2", "10.1.0.2", "0-1", 0, 1.234, 24),
                node(3, "h2", "10.1.0.2", "2-3", 1, 0.3, 10)],
               [pair(0, 2, ["h1", "h2"], 0.00013), pair(0, 1, ["h1", "h1"], 0.00004),
                pair(2, 3, ["h2", "h2"], 0.000055)],
               55, 0, [], 0),
        [("nightly", "one world", 0.2, None), ("nightly", "pairs", 0.1, None),
         ("nightly.pairs", "hosts h1 and h2", 0.00013, None),
         ("nightly.pairs", "host h1's own nodes", 0.00004, None),
         ("nightly.pairs", "host h2's own nodes", 0.000055, None),
         ("nightly", "agreement", 0.1, None), ("nightly", "sums", 0.2, None),
         ("nightly", "placement", 0.0, None), ("nightly.hosts", "host h1", 0.25, None),
         ("nightly.hosts", "host h2", 1.234, None), ("nightly", "verdict", 0.7, None)],
        metrics("nightly", 0, 0.7, 4, 10, {"h1": 0.25, "h2": 1.234}, 0, 0.00013),
    ),
    "refused": (
        report("refused", "h1", 0.31, 2, "OMPI_COMM_WORLD_SIZE", "agreement", None,
               [node(0, "h1", "10.1.0.1", "0", 0, 0.2, None),
                node(1, "h1", "10.1.0.1", "1", 1, 0.22, None)],
               None, None, 2, [REFUSAL], 0),
        [("refused", "one world", 0.2, None), ("refused", "agreement", 0.01, REFUSAL),
         ("refused", "verdict", 0.31, REFUSAL)],
        metrics("refused", 2, 0.31, 2, None, {"h1": 0.22}),
    ),
    "under-way": (
        report("under way", "h1", 0.5, 2, "OMPI_COMM_WORLD_SIZE", "gather", 1000,
               [node(0, "h1", "10.1.0.1", "0", None, 0.2, None),
                node(1, "h2", "10.1.0.2", "0", None, 0.4, None)],
               None, None, None, [], 0),
        [("under way", "run", 0.5, UNDER_WAY)],
        metrics("under way", -1, 0.5, 2, 1000, {"h1": 0.2, "h2": 0.4}),
    ),
    "failed-pair": (
        report("pairs", "h1", 5.6, 3, "OMPI_COMM_WORLD_SIZE", "agreement", None,
               [node(0, "h1", "10.1.0.1", "0", 0, 0.2, None),
                node(1, "h1", "10.1.0.1", "1", 1, 0.21, None),
                node(2, "h2", "10.1.0.2", "0", 0, 0.33, None)],
               [pair(0, 2, ["h1", "h2"], None), pair(0, 1, ["h1", "h1"], 0.000045)],
               None, 7,
               [PAIR_FAILED] + [f"range_sum: node 0 (host h1): line {k}" for k in range(2, 65)],
               6),
        [("pairs", "one world", 0.2, None), ("pairs", "pairs", 0.1, PAIR_FAILED),
         ("pairs.pairs", "hosts h1 and h2", 0.0, PAIR_FAILED),
         ("pairs.pairs", "host h1's own nodes", 0.000045, None),
         ("pairs", "agreement", 5.3, None), ("pairs", "verdict", 5.6, PAIR_FAILED)],
        metrics("pairs", 7, 5.6, 3, None, {"h1": 0.21, "h2": 0.33}, 1, 0.000045),
    ),
    "odd-host": (
        report("odd host", ODD_HOST, 0.62, 2, "OMPI_COMM_WORLD_SIZE", "verdict", 5,
               [node(0, ODD_HOST, "10.1.0.9", "0", 0, 0.2, 6),
                node(1, ODD_HOST, "10.1.0.9", "1", 0, 0.2, 9)],
               None, 15, 6, [MISPLACED_LINE], 0),
        [("odd host", "one world", 0.2, None), ("odd host", "agreement", 0.1, None),
         ("odd host", "sums", 0.2, None), ("odd host", "placement", 0.0, MISPLACED_LINE),
         ("odd host.hosts", f"host {ODD_HOST}", 0.2, MISPLACED),
         ("odd host", "verdict", 0.62, MISPLACED_LINE)],
        metrics("odd host", 6, 0.62, 2, 5, {ODD_HOST: 0.2}),
    ),
    "odd-name": (
        report(ODD_NAME, "h1", 0.65, 0, "", "verdict", 3,
               [node(0, "h1", "", "0", None, 0.15, 6)], None, 6, 0, [], 0),
        [(ODD_NAME, "one world", 0.2, None), (ODD_NAME, "agreement", 0.1, None),
         (ODD_NAME, "sums", 0.2, None), (ODD_NAME, "verdict", 0.65, None)],
        metrics(ODD_NAME, 0, 0.65, 1, 3, {"h1": 0.15}),
    ),
}


def close(a, b):
    return a is not None and b is not None and math.isclose(a, b, rel_tol=0, abs_tol=5e-7)


def no_duplicates(pairs):
    keys = [key for key, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError(f"a key given twice in {keys}")
    return dict(pairs)


def check_json(text, expected, schema):
    problems = []
    got = json.loads(text, object_pairs_hook=no_duplicates)
    for error in jsonschema.Draft202012Validator(schema).iter_errors(got):
        problems.append(f"not valid against the schema: {error.message} at {list(error.path)}")
    version = got.pop("range_sum", None)
    if not isinstance(version, str):
        problems.append(f"no version: {version!r}")
    if got != expected:
        for key in sorted(set(got) | set(expected)):
            if got.get(key) != expected.get(key):
                problems.append(f"{key}: {got.get(key)!r}, expected {expected.get(key)!r}")
    return problems


def check_junit(path, cases, expected):
    problems = []
    done = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
    if done.returncode != 0:
        problems.append(f"xmllint: {done.stderr.strip()}")
    xml = junitparser.JUnitXml.fromfile(path)
    suites = list(xml)
    failed = sum(1 for case in cases if case[3] is not None)
    if xml.name != expected["name"] or len(suites) != 1:
        problems.append(f"testsuites {xml.name!r} with {len(suites)} suites")
    if (xml.tests, xml.failures, xml.errors, xml.skipped) != (len(cases), failed, 0, 0):
        problems.append(f"testsuites counts {xml.tests} {xml.failures} {xml.errors} {xml.skipped}")
    for suite in suites:
        if (suite.name, suite.hostname, suite.timestamp) != (expected["name"],
                                                           expected["run"]["host"], STARTED):
            problems.append(f"suite {suite.name!r} on {suite.hostname!r} at {suite.timestamp!r}")
        if (suite.tests, suite.failures, suite.errors, suite.skipped) != (len(cases), failed, 0, 0):
            problems.append(f"suite counts {suite.tests} {suite.failures} {suite.errors} "
                            f"{suite.skipped}, expected {len(cases)} {failed} 0 0")
        if not close(suite.time, expected["run"]["seconds"]):
            problems.append(f"suite time {suite.time}")
        properties = {p.name: p.value for p in suite.properties()}
        status = -1 if expected["status"] is None else expected["status"]
        want = {"status": str(status), "nodes": str(len(expected["nodes"])), "mpi": OPEN_MPI}
        if properties != want:
            problems.append(f"properties {properties}, expected {want}")
        got = []
        for case in suite:
            results = list(case.result)
            message = None
            if results:
                result = results[0]
                if len(results) != 1 or not isinstance(result, junitparser.Failure):
                    problems.append(f"case {case.name!r}: results {results}")
                if result.text != result.message or result.type != f"status {status}":
                    problems.append(f"case {case.name!r}: failure {result.type!r} "
                                    f"{result.message!r}, text {result.text!r}")
                message = result.message
            got.append((case.classname, case.name, case.time, message))
        if len(got) != len(cases) or not all(
                g[:2] == c[:2] and g[3] == c[3] and close(g[2], c[2]) for g, c in zip(got, cases)):
            problems.append(f"cases {got}, expected {cases}")
    return problems


def check_metrics(text, expected):
    problems = []
    got = {}
    for family in text_string_to_metric_families(text):
        if family.type != "gauge" or not family.documentation or \
                not family.name.startswith("range_sum_"):
            problems.append(f"family {family.name} of type {family.type}")
        for sample in family.samples:
            got[(sample.name, tuple(sorted(sample.labels.items())))] = sample.value
    want = {(name, tuple(sorted(labels))): value for (name, labels), value in expected.items()}
    for key in sorted(set(got) | set(want)):
        if not close(got.get(key), want.get(key)):
            problems.append(f"{key}: {got.get(key)}, expected {want.get(key)}")
    return problems


def main():
    program, schema_path = sys.argv[1:3]
    emulator = [word for word in sys.argv[3:] if word]
    with open(schema_path, encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        done = subprocess.run(emulator + [program, folder])
        if done.returncode != 0:
            print(f"FAIL: {program} ended with status {done.returncode}")
            return 1
        for form, signature in SIGNATURES.items():
            with open(os.path.join(folder, f"signature.{form}"), "rb") as given:
                if given.read().decode("utf-8") != signature:
                    print(f"FAIL: report_signature for .{form} is not {signature!r}")
                    failures += 1
        for run, (expected, cases, samples) in RUNS.items():
            for form, signature in SIGNATURES.items():
                path = os.path.join(folder, f"{run}.{form}")
                with open(path, "rb") as report_file:
                    data = report_file.read()
                try:
                    text = data.decode("utf-8")
                except UnicodeDecodeError as error:
                    problems = [f"not UTF-8: {error}"]
                else:
                    problems = [] if text.startswith(signature) else [
                        f"does not begin with {signature!r}: {text[:80]!r}"]
                    try:
                        problems += (check_json(text, expected, schema) if form == "json"
                                     else check_junit(path, cases, expected) if form == "xml"
                                     else check_metrics(text, samples))
                    except Exception as error:  # a reader that refuses the file says why
                        problems.append(f"{type(error).__name__}: {error}")
                for problem in problems:
                    print(f"FAIL: {run}.{form}: {problem}")
                failures += 1 if problems else 0
                if problems:
                    print(data.decode("utf-8", "backslashreplace"))
    print(f"{failures} of the forms' files failed" if failures
          else f"all {len(RUNS) * len(SIGNATURES)} reports read as their forms and runs say")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
