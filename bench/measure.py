#!/usr/bin/env python3
"""Runs a command RUNS times and prints "wall_ms cpu_ms peak_kb": the median
wall time, the median CPU time (user + system, from the kernel's accounting of
the child, so a loaded machine disturbs it less) and the peak RSS of one more
run under /usr/bin/time (a child of Python would count Python's own pages).
"@R@" in an argument becomes the run's number.
Usage: measure.py RUNS [--stdin FILE] CMD..."""
import os
import statistics
import subprocess
import sys
import time

runs = int(sys.argv[1])
args = sys.argv[2:]
stdin_path = None
if args[0] == "--stdin":
    stdin_path, args = args[1], args[2:]
walls, cpus = [], []
for r in range(runs):
    argv = [a.replace("@R@", str(r)) for a in args]
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    walls.append((time.perf_counter() - t0) * 1000)
    if stdin_path:
        stdin.close()
    if status != 0:
        sys.exit("failed: %s" % " ".join(argv))
    cpus.append((usage.ru_utime + usage.ru_stime) * 1000)
argv = [a.replace("@R@", "peak") for a in args]
stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
timed = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdin=stdin,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
peak = int(timed.stderr.decode().strip().splitlines()[-1])
print("%.2f %.2f %d" % (statistics.median(walls), statistics.median(cpus), peak))
