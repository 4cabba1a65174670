#!/usr/bin/env python3
"""Runs a command RUNS times and prints "wall_ms cpu_ms peak_kb": the median
wall time, the median CPU time (user + system, from the kernel's accounting of
the child, so a loaded machine disturbs it less) and the peak RSS of one more
run under /usr/bin/time (a child of Python would count Python's own pages).
"@R@" in an argument becomes the run's number.

Several commands, separated by "--vs", are measured side by side: each round
runs every one of them once, in an order that turns from round to round, so
that a change in the machine's load falls on all alike. One line each, in the
order given.
Usage: measure.py RUNS [--stdin FILE] CMD... [--vs CMD...]..."""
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
commands = [[]]
for a in args:
    if a == "--vs":
        commands.append([])
    else:
        commands[-1].append(a)


def run_once(command, r):
    """Wall and CPU milliseconds of one run."""
    argv = [a.replace("@R@", str(r)) for a in command]
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    wall = (time.perf_counter() - t0) * 1000
    if stdin_path:
        stdin.close()
    if status != 0:
        sys.exit("failed: %s" % " ".join(argv))
    return wall, (usage.ru_utime + usage.ru_stime) * 1000


def peak_kb(command):
    argv = [a.replace("@R@", "peak") for a in command]
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    timed = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdin=stdin,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    return int(timed.stderr.decode().strip().splitlines()[-1])


walls = [[] for _ in commands]
cpus = [[] for _ in commands]
for r in range(runs):
    order = list(range(len(commands)))
    shift = r % len(commands)
    order = order[shift:] + order[:shift]
    for i in order:
        wall, cpu = run_once(commands[i], r)
        walls[i].append(wall)
        cpus[i].append(cpu)
for i, command in enumerate(commands):
    print("%.2f %.2f %d" % (statistics.median(walls[i]), statistics.median(cpus[i]),
                            peak_kb(command)))
