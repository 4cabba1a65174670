#!/usr/bin/env python3
"""Concurrency checks of the INI store through the real glimra host.

1. First starts: ROUNDS times, 8 `glimra call sDevMode` at once on a fresh
   profile; every one must succeed and leave the nine defaults.
2. kill -9: ROUNDS times, 8 `glimra batch` writers at once on one file, all
   killed with SIGKILL after a random moment; every write a writer reported
   done must be in the file, no line may be torn, and temporaries of killed
   writers older than a minute are removed by the next writer.

Usage: bench/crash_rounds.py BUILD_DIR [ROUNDS]
"""
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1])
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 100
glimra = os.path.join(build, "bin", "glimra")
work = tempfile.mkdtemp(prefix="glimra-crash-")
env = dict(os.environ, GLIMRA_CLASS_REGISTRY=os.path.join(work, "classes.ini"))
subprocess.run([glimra, "register", os.path.join(build, "lib", "libMQZelmorAPI.so")],
               env=env, check=True, stdout=subprocess.DEVNULL)
random.seed(5)

# 1. Concurrent first starts.
failures = 0
for r in range(rounds):
    profile = os.path.join(work, "first%d" % r)
    os.mkdir(profile)
    e = dict(env, USERPROFILE=profile)
    procs = [subprocess.Popen([glimra, "call", "sDevMode"], env=e, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE) for _ in range(8)]
    for p in procs:
        out, err = p.communicate()
        if p.returncode != 0 or out != b"1\n":
            failures += 1
            print("first start failed:", p.returncode, err.decode(errors="replace").strip())
    with open(os.path.join(profile, "zelmor", "config.ini"), "rb") as f:
        if f.read().count(b"=") != 9:
            failures += 1
            print("round %d: config.ini does not hold the nine defaults" % r)
print("first starts: %d rounds x 8 processes, %d failures" % (rounds, failures))

# 2. kill -9 rounds against 8 writers.
profile = os.path.join(work, "writers")
os.mkdir(profile)
e = dict(env, USERPROFILE=profile)
target = os.path.join(work, "shared.ini")
acknowledged = {}
lost = torn = kills = 0
for r in range(rounds):
    procs = []
    for w in range(8):
        requests = "".join(
            json.dumps({"call": "writeini", "args": ["s", "w%d-r%d-%d" % (w, r, n),
                                                     "v%d" % n, target]}) + "\n"
            for n in range(400))
        out = open(os.path.join(work, "answers%d" % w), "wb")
        p = subprocess.Popen([glimra, "batch"], env=e, stdin=subprocess.PIPE, stdout=out)
        p.stdin.write(requests.encode())
        p.stdin.flush()
        procs.append((p, out, w))
    time.sleep(random.uniform(0.05, 0.5))
    for p, out, w in procs:
        if p.poll() is None:
            p.send_signal(signal.SIGKILL)
            kills += 1
        try:
            p.stdin.close()
        except BrokenPipeError:
            pass
        p.wait()
        out.close()
        with open(os.path.join(work, "answers%d" % w)) as f:
            for n, line in enumerate(f):
                if line.startswith('{"result": 1'):
                    acknowledged["w%d-r%d-%d" % (w, r, n)] = "v%d" % n
    with open(target, "rb") as f:
        text = f.read().decode()
    values = {}
    for line in text.splitlines():
        if line == "[s]" or not line:
            continue
        if "=" not in line:
            torn += 1
            continue
        k, v = line.split("=", 1)
        values[k] = v
    lost += sum(1 for k, v in acknowledged.items() if values.get(k) != v)
print("kill -9: %d rounds, %d writers killed, %d acknowledged writes, %d lost, %d torn lines"
      % (rounds, kills, len(acknowledged), lost, torn))

# Temporaries of killed writers: age them past a minute; the next write removes them.
prefix = "." + os.path.basename(target) + "."
temps = [n for n in os.listdir(work) if n.startswith(prefix)]
old = time.time() - 120
for n in temps:
    os.utime(os.path.join(work, n), (old, old))
subprocess.run([glimra, "call", "writeini", "s", "after", "1", target], env=e, check=True,
               stdout=subprocess.DEVNULL)
left = [n for n in os.listdir(work) if n.startswith(prefix)]
print("temporaries left by killed writers: %d; older than a minute after the next write: %d"
      % (len(temps), len(left)))
subprocess.run(["rm", "-rf", work])
sys.exit(1 if failures or lost or torn or left else 0)
