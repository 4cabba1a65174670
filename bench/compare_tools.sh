#!/usr/bin/env bash
# Side-by-side timings of the file chores against the common tools that do
# the same job, run alternately in one run: medians, ratios and peak memory.
#
# Usage: bench/compare_tools.sh [BUILD_DIR] [DATA_DIR] [RUNS]
#   BUILD_DIR  default ./build (needs the glimra host and libMQZelmorAPI.so)
#   DATA_DIR   the benchmark data, default $GLIMRA_BENCH_DATA or BUILD_DIR/bench-data;
#              generated there by bench/data/make-data.sh when it is not complete
#   RUNS       runs of each side, default 5
#
#   CompareFiles, two equal 200 MB files          vs  cmp                          target <= 1.2
#   CompareFiles sorted, two shuffled 1M-line files vs LC_ALL=C sort -o (x2) + cmp  target <= 1.0
#   SearchFileString, the last line of 200 MB     vs  LC_ALL=C grep -F -m1         target <= 1.5
#   peak memory of the sorted comparison / size of the two files                   target <= 2.5
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD="$(cd "${1:-$HERE/../build}" && pwd)"
DATA="${2:-${GLIMRA_BENCH_DATA:-$BUILD/bench-data}}"
RUNS="${3:-5}"

# Kept when complete, made otherwise: the same bytes every time.
bash "$HERE/data/make-data.sh" "$DATA" >/dev/null

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export USERPROFILE="$WORK/profile" GLIMRA_CLASS_REGISTRY="$WORK/classes.ini"
mkdir -p "$USERPROFILE"
"$BUILD/bin/glimra" register "$BUILD/lib/glimra/libMQZelmorAPI.so" >/dev/null
# Sorted copies are written beside the files: keep them out of the data folder.
ln -s "$DATA/lines_a.txt" "$WORK/lines_a.txt"
ln -s "$DATA/lines_b.txt" "$WORK/lines_b.txt"

GLIMRA="$BUILD/bin/glimra" DATA="$DATA" WORK="$WORK" RUNS="$RUNS" python3 - <<'PY'
import os, statistics, subprocess, sys, time

glimra, data, work, runs = os.environ["GLIMRA"], os.environ["DATA"], os.environ["WORK"], int(os.environ["RUNS"])
needle = open(os.path.join(data, "needle.txt"), "rb").read().decode()
C = dict(os.environ, LC_ALL="C")

def run(cmds, expect):
    """Runs the commands one after the other; wall seconds and the largest peak RSS (KiB)."""
    start, peak = time.perf_counter(), 0
    for argv in cmds:
        p = subprocess.Popen(argv, env=C, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out = p.stdout.read()
        p.stderr.read()
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        peak = max(peak, usage.ru_maxrss)
        if expect is not None and argv[0] == glimra and out.strip() != expect:
            sys.exit(f"unexpected result {out!r} from {argv}")
    return time.perf_counter() - start, peak

def d(name): return os.path.join(data, name)
def w(name): return os.path.join(work, name)

cases = [
    ("CompareFiles equal 200 MB", 1.2,
     [[glimra, "call", "CompareFiles", d("cmp_a.bin"), d("cmp_same.bin")]],
     [["cmp", d("cmp_a.bin"), d("cmp_same.bin")]], b"1"),
    ("CompareFiles sorted 1M lines", 1.0,
     [[glimra, "call", "CompareFiles", w("lines_a.txt"), w("lines_b.txt"), "1"]],
     [["sort", "-o", w("a.sorted"), d("lines_a.txt")],
      ["sort", "-o", w("b.sorted"), d("lines_b.txt")],
      ["cmp", w("a.sorted"), w("b.sorted")]], b"1"),
    ("SearchFileString last line of 200 MB", 1.5,
     [[glimra, "call", "SearchFileString", d("text_200mb.txt"), needle, "1", "0"]],
     [["grep", "-F", "-m1", "--", needle, d("text_200mb.txt")]], b"1"),
]

print(f"{runs} runs each, alternating; medians in seconds")
print(f"{'job':40} {'ours':>8} {'tool':>8} {'ratio':>6} {'target':>7}  peak RSS ours/tool (MiB)")
peaks = {}
for name, target, ours, tool, expect in cases:
    run(ours, expect); run(tool, None)  # warm the page cache
    t_ours, t_tool, p_ours, p_tool = [], [], 0, 0
    for _ in range(runs):
        t, p = run(ours, expect); t_ours.append(t); p_ours = max(p_ours, p)
        t, p = run(tool, None); t_tool.append(t); p_tool = max(p_tool, p)
    mo, mt = statistics.median(t_ours), statistics.median(t_tool)
    peaks[name] = p_ours
    print(f"{name:40} {mo:8.3f} {mt:8.3f} {mo / mt:6.2f} {target:7.1f}  {p_ours / 1024:.0f}/{p_tool / 1024:.0f}")

size = os.path.getsize(d("lines_a.txt")) + os.path.getsize(d("lines_b.txt"))
ratio = peaks["CompareFiles sorted 1M lines"] * 1024 / size
print(f"peak memory of the sorted comparison: {peaks['CompareFiles sorted 1M lines'] / 1024:.0f} MiB"
      f" = {ratio:.2f} x the two files ({size / 2**20:.0f} MiB); target <= 2.5")
PY
