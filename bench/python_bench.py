#!/usr/bin/env python3
"""Side by side in one run: N ReadIni calls from Python through the glimra
module, the same N through one `glimra batch` process (JSON lines), and the
C++ Invoke of the same member (glimra_bench's BM_InvokeReadIni), to give the
module's own overhead per call.

    PYTHONPATH=build/python python3 bench/python_bench.py [BUILD_DIR] [--calls N]
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--calls", type=int, default=100_000)
    a = ap.parse_args()
    build = pathlib.Path(a.build).resolve()
    sys.path.insert(0, str(build / "python"))
    home = pathlib.Path(tempfile.mkdtemp(prefix="glimra-pybench."))
    (home / "profile").mkdir()
    env = dict(os.environ, USERPROFILE=str(home / "profile"), GLIMRA_CLASS_REGISTRY=str(home / "classes.ini"))
    glimra_exe = str(build / "bin/glimra")
    subprocess.run([glimra_exe, "register", str(build / "lib/glimra/libMQZelmorAPI.so")], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    os.environ.update({k: env[k] for k in ("USERPROFILE", "GLIMRA_CLASS_REGISTRY")})
    import glimra

    glimra.GlimraTest().release()  # writes the defaults
    # A configuration written moments ago is re-checked byte for byte on each
    # read; agents start on one written long before, which is what is measured
    # (as glimra_bench does).
    config = str(home / "profile/zelmor/config.ini")
    old = os.stat(config).st_mtime - 3600
    os.utime(config, (old, old))
    t = glimra.GlimraTest()
    n = a.calls
    read = t.ReadIni
    assert read("setting", "sDevMode", config) == "1"
    for _ in range(1000):  # warm
        read("setting", "sDevMode", config)
    # Python and the C++ Invoke of the same member on the same object, taken
    # in turns; the best round of each (the machine is shared).
    module_runs, invoke_runs = [], []
    for _ in range(3):
        start = time.perf_counter()
        for _ in range(n):
            read("setting", "sDevMode", config)
        module_runs.append(time.perf_counter() - start)
        invoke_runs.append(t._time_invoke("ReadIni", n, "setting", "sDevMode", config))
    module_s, invoke_s = min(module_runs), min(invoke_runs)
    # The same for a member that does almost nothing: what the binding itself costs.
    name = t.GetComputerName
    small_py, small_cpp = [], []
    for _ in range(3):
        start = time.perf_counter()
        for _ in range(n):
            name()
        small_py.append(time.perf_counter() - start)
        small_cpp.append(t._time_invoke("GetComputerName", n))

    request = json.dumps({"call": "ReadIni", "args": ["setting", "sDevMode", config]}) + "\n"
    start = time.perf_counter()
    p = subprocess.run([glimra_exe, "batch"], env=env, input=request * n, stdout=subprocess.PIPE, text=True,
                       check=True)
    batch_s = time.perf_counter() - start
    answers = p.stdout.count("\n")
    assert answers == n, answers

    cpp_ns = None
    bench = build / "bench/glimra_bench"
    if not bench.exists():
        bench = build / "bin/glimra_bench"
    if bench.exists():
        out = subprocess.run([str(bench), "--benchmark_filter=BM_InvokeReadIni$", "--benchmark_format=json",
                              "--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"],
                             env=env, stdout=subprocess.PIPE, text=True, check=True).stdout
        runs = json.loads(out)["benchmarks"]
        median = next(r for r in runs if r.get("aggregate_name") == "median")
        cpp_ns = median["real_time"] if median["time_unit"] == "ns" else median["real_time"] * 1000

    module_ns = module_s / n * 1e9
    print(f"{n} ReadIni calls")
    print(f"  python module      {module_s:8.3f} s  {module_ns:8.0f} ns/call")
    print(f"  glimra batch       {batch_s:8.3f} s  {batch_s / n * 1e9:8.0f} ns/call")
    print(f"  C++ Invoke, same object {invoke_s / n * 1e9:6.0f} ns/call")
    print(f"  module overhead    {module_ns - invoke_s / n * 1e9:8.0f} ns/call (target <= 1500)")
    print(f"  GetComputerName    {min(small_py) / n * 1e9:8.0f} ns/call from Python, "
          f"{min(small_cpp) / n * 1e9:.0f} ns/call C++ Invoke: "
          f"{(min(small_py) - min(small_cpp)) / n * 1e9:.0f} ns of binding")
    print(f"  module vs batch    {batch_s / module_s:8.1f}x faster (target >= 20x)")
    if cpp_ns is not None:
        print(f"  glimra_bench BM_InvokeReadIni {cpp_ns:5.0f} ns/call (median of 3, another process)")
    t.release()


if __name__ == "__main__":
    main()
