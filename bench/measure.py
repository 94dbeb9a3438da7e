#!/usr/bin/env python3
"""Runs a command N times (default 3) and prints the best wall time in milliseconds and the
largest peak resident memory in MiB of its runs: "<ms> <MiB>".

usage: measure.py [-n N] command [args...]
"""
import os
import resource
import subprocess
import sys
import time

args = sys.argv[1:]
runs = 3
if args[:1] == ["-n"]:
    runs = int(args[1])
    args = args[2:]
best = None
peak = 0
for _ in range(runs):
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        try:
            os.execvp(args[0], args)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    elapsed = (time.perf_counter() - start) * 1000
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("measure.py: %s failed" % args[0])
    best = elapsed if best is None else min(best, elapsed)
    peak = max(peak, usage.ru_maxrss / 1024)
print("%.1f %.1f" % (best, peak))
