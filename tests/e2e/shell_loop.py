#!/usr/bin/env python3
"""A Ctrl-C to a shell loop of runs by hand must stop the loop, as it stops a loop of `sleep`.

Usage: shell_loop.py PROGRAM PRELOAD

A shell stops its loop on a Ctrl-C only when the command it was waiting for died of SIGINT; one
that handled the signal and exited (even with 130) is taken to have dealt with it, and the loop
goes on. So each loop below runs in a non-interactive bash in a session of its own, and once its
first command is under way SIGINT goes to the whole process group, as a terminal sends it. The
control, a loop of `sleep`, must stop after one pass (else this shell does not keep the rule and
the check says nothing); the loop of range_sum (held in its run by the fault library, PRELOAD)
must stop after one pass too, with the shell itself ended by SIGINT.
"""

import os
import signal
import subprocess
import sys
import time

PASSES = 3


def interrupted_loop(command, started_marker):
    """Runs `command` PASSES times in a bash loop, sends SIGINT to the loop's process group once
    the first pass has printed `started_marker` on standard output, and returns (passes begun,
    the shell's status, what the commands wrote on standard error)."""
    script = f'for pass in $(seq {PASSES}); do echo "pass $pass" >&2; "$@"; done'
    loop = subprocess.Popen(["bash", "-c", script, "loop"] + command, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    deadline = time.monotonic() + 30
    for line in loop.stdout:
        if started_marker in line or time.monotonic() > deadline:
            break
    os.killpg(loop.pid, signal.SIGINT)
    try:
        out, err = loop.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(loop.pid, signal.SIGKILL)
        out, err = loop.communicate()
    err = err.decode(errors="replace")
    passes = sum(1 for line in err.splitlines() if line.startswith("pass "))
    return passes, loop.returncode, err


def main():
    program, preload = sys.argv[1:3]
    failed = False
    # The control: sleep dies of SIGINT. It announces itself on standard output first.
    passes, status, _ = interrupted_loop(["sh", "-c", "echo sleeping; exec sleep 8"], b"sleeping")
    print(f"loop of sleep: {passes} of {PASSES} passes begun, shell status {status}")
    if passes != 1:
        print("this shell does not stop a loop on Ctrl-C: the check cannot be made")
        return 1
    held = ["env", f"LD_PRELOAD={preload}", "RANGE_SUM_KILL_RANK=all", "RANGE_SUM_KILL_AT=gather",
            "RANGE_SUM_KILL_SIGNAL=PAUSE", "RANGE_SUM_PAUSE_SECONDS=600", program, "1000"]
    passes, status, err = interrupted_loop(held, b"ChunkSize")
    print(f"loop of range_sum: {passes} of {PASSES} passes begun, shell status {status}")
    ours = [line for line in err.splitlines() if line.startswith("range_sum: ")]
    if passes != 1:
        print("a Ctrl-C did not stop the loop of range_sum")
        failed = True
    if status != -signal.SIGINT:
        print(f"the shell ended with {status}, not by SIGINT")
        failed = True
    if ours != ["range_sum: node 0 stopped by SIGINT"]:
        print(f"expected the one line of a node that SIGINT stopped, got {ours}")
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
