#!/usr/bin/env python3
"""Runs every shell example of README.md and of the reference pages under docs/
as a new user would: page after page in the order of PAGES, each page's in its
order, all in one shell, in a fresh home folder, and checks what each page says
each example prints.

    run_readme.py SOURCE_DIR BUILD_DIR [--list] [--keep]

The examples are taken from the pages themselves, so the two cannot drift apart.
The README is the newcomer's road; the docs pages hold the reference and their
examples continue where the README's stop: the same shell, so `$SERVICE` (the
receiver the README starts), `~/try` and the results database carry over from
README blocks into page blocks. PAGES is that order, fixed; the README's table
under "Reference" lists the pages in it. A page under docs/ with a ```sh block
that PAGES does not name is an error, so no example goes unrun by oversight.
Conventions in these pages (the comment lines are invisible on a rendered page):

- Every ```sh block is an example and runs, unless the line right before its
  fence is `<!-- readme-test: skip: REASON -->` (set-up that installs packages,
  needs root, a real PostgreSQL server or another machine).
- A ```text block whose fence is right after the line
  `<!-- readme-test: output -->` is what the last example before it on the same
  page prints on stdout, line for line. In it `…` stands for any text within a
  line (a port, a serial, a time), and `/home/alice` for the reader's home folder.
- `<!-- readme-test: timeout SECONDS -->` right before a ```sh fence gives that
  example longer than the default 60 seconds.

The blocks run one after another in one bash process, as typed into one
terminal: variables and `cd` carry over, background jobs keep running. A block
fails when any command in it fails outside a condition (an ERR trap reports it),
when it runs too long, or when its output differs from its page's. A failure
names the page and line of the block's opening fence (`docs/results.md:45`).

The home folder is new, the working folder is a scratch copy of the checkout
(its top-level entries linked, `build` linked to BUILD_DIR), so `build/bin/…`
and `python/examples/…` resolve as in a checkout and whatever the examples
write stays in the scratch folder. BUILD_DIR/bin comes first on PATH, as the
link `./run` makes. The test starts its own Xvfb for the examples that need a
display; every process the examples start is ended at the end.
"""
import argparse
import os
import pathlib
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

MARK = re.compile(r"^<!--\s*readme-test:\s*(\w+)\s*:?\s*(.*?)\s*-->\s*$")
FENCE = re.compile(r"^(`{3,})\s*([\w-]*)")
DEFAULT_TIMEOUT = 60
ALICE = "/home/alice"
USER_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"

# The pages whose examples run, in this order, in one shell. Each page's
# examples may use what the examples of the pages before it left (variables,
# the receiver, files, database rows), so an example that moves between pages
# must still come after what it needs.
PAGES = [
    "README.md",                # set-up, first steps, first scripts, troubleshooting's doctor
    "docs/python.md",           # the first scripts in Python, the module, pytest
    "docs/results.md",          # queries on the README's results, reports, JUnit
    "docs/files-and-xml.md",    # recorders, XML checks
    "docs/monitoring.md",       # transactions, the receiver, the journal
    "docs/install.md",          # install, packages, benchmarks, harness (none run)
    "docs/troubleshooting.md",  # last: it breaks and mends the settings of the others
]


class Example:
    def __init__(self, page, line, code, skip, timeout):
        self.page = page        # the page, relative to the source folder
        self.line = line        # its line of the opening fence
        self.code = code
        self.skip = skip        # reason, or None
        self.timeout = timeout
        self.expected = None    # lines, or None when the page shows no output

    def where(self):
        return f"{self.page}:{self.line}"


def parse(text, page):
    """The ```sh examples of one page in order, each with its expected output."""
    lines = text.splitlines()
    examples = []
    marks = {}
    i = 0
    while i < len(lines):
        m = MARK.match(lines[i])
        if m:
            marks[m.group(1)] = m.group(2)
            i += 1
            continue
        f = FENCE.match(lines[i])
        if not f:
            if lines[i].strip():
                marks = {}
            i += 1
            continue
        fence, lang = f.group(1), f.group(2)
        start = i
        i += 1
        body = []
        while i < len(lines) and not lines[i].startswith(fence):
            body.append(lines[i])
            i += 1
        i += 1
        if lang in ("bash", "shell", "console", "zsh"):
            raise SystemExit(f"{page}:{start + 1}: shell examples are ```sh blocks, so that they run")
        if lang == "sh":
            examples.append(Example(page, start + 1, "\n".join(body) + "\n", marks.get("skip"),
                                    int(marks.get("timeout", DEFAULT_TIMEOUT))))
        elif lang == "text" and "output" in marks:
            if not examples:
                raise SystemExit(f"{page}:{start + 1}: an output block before any example")
            if examples[-1].expected is not None:
                raise SystemExit(f"{page}:{start + 1}: a second output block for one example")
            examples[-1].expected = body
        unknown = set(marks) - {"skip", "output", "timeout"}
        if unknown:
            raise SystemExit(f"{page}:{start + 1}: unknown readme-test mark {sorted(unknown)}")
        marks = {}
    return examples


def collect(source):
    """The examples of every page of PAGES, in order; refuses a docs page with
    shell examples that PAGES leaves out."""
    missing = [p for p in PAGES if not (source / p).is_file()]
    if missing:
        raise SystemExit(f"pages listed in PAGES but not found: {', '.join(missing)}")
    unlisted = [str(p.relative_to(source)) for p in sorted((source / "docs").glob("*.md"))
                if str(p.relative_to(source)) not in PAGES
                and any(FENCE.match(l) and FENCE.match(l).group(2) == "sh" for l in p.read_text().splitlines())]
    if unlisted:
        raise SystemExit(f"{', '.join(unlisted)}: shell examples on a page PAGES does not name "
                         f"(add it to PAGES in {pathlib.Path(__file__).name}, where its examples should run)")
    examples = []
    for page in PAGES:
        examples += parse((source / page).read_text(), page)
    return examples


def line_pattern(expected, home):
    parts = expected.replace(ALICE, home).split("…")
    return re.compile("".join(re.escape(p) if k == 0 else ".*" + re.escape(p)
                              for k, p in enumerate(parts)) + r"\Z")


def differences(expected, actual, home):
    got = actual.splitlines()
    out = []
    for k in range(max(len(expected), len(got))):
        want = expected[k] if k < len(expected) else None
        have = got[k] if k < len(got) else None
        if want is None or have is None or not line_pattern(want, home).match(have):
            out.append(f"  line {k + 1}: page   {want!r}\n  {' ' * len(str(k + 1))}        got {have!r}")
    return out


def start_xvfb(work):
    """A private display; the examples take screenshots and record it."""
    xvfb = shutil.which("Xvfb")
    if not xvfb:
        raise SystemExit("Xvfb is not installed (./run installs it)")
    r, w = os.pipe()
    proc = subprocess.Popen([xvfb, "-displayfd", str(w), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    os.close(w)
    number = b""
    deadline = time.monotonic() + 20
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    if not number.strip():
        proc.kill()
        raise SystemExit("Xvfb did not start")
    return proc, ":" + number.decode().strip()


class Shell:
    """One bash process fed one example at a time, like one terminal."""

    def __init__(self, cwd, env, work):
        self.work = work
        self.proc = subprocess.Popen(["bash", "--noprofile", "--norc"], cwd=cwd, env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, start_new_session=True)
        self.pending = ""
        self.send("trap 'echo \"failed ($?): line $LINENO: $BASH_COMMAND\" >&2' ERR")
        self.n = 0

    def send(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def run(self, code, timeout):
        self.n += 1
        script = self.work / f"example-{self.n}.sh"
        out, err = self.work / f"example-{self.n}.out", self.work / f"example-{self.n}.err"
        script.write_text(code)
        # `source` keeps variables and `cd`; the ERR trap writes to the example's stderr.
        self.send(f"source {script} >{out} 2>{err} </dev/null; echo \"__readme_done__ $?\"")
        deadline = time.monotonic() + timeout
        status = None
        fd = self.proc.stdout.fileno()
        while status is None and time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            chunk = os.read(fd, 4096)  # raw reads: a buffered reader would hide lines from select
            if not chunk:
                break
            self.pending += chunk.decode(errors="replace")
            m = re.search(r"__readme_done__ (\d+)\n", self.pending)
            if m:
                status = int(m.group(1))
                self.pending = self.pending[m.end():]
        return status, out.read_text(errors="replace"), err.read_text(errors="replace")

    def close(self):
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


def prepare(source, build, root, python):
    checkout = root / "checkout"
    checkout.mkdir()
    for entry in source.iterdir():
        if entry.name not in ("build", ".git"):
            (checkout / entry.name).symlink_to(entry)
    (checkout / "build").symlink_to(build)
    home = root / "home"
    home.mkdir(mode=0o700)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("GLIMRA_", "XDG_", "PG")) and k not in
           ("USERPROFILE", "COMPUTERNAME", "USERNAME", "DISPLAY", "http_proxy", "https_proxy",
            "HTTP_PROXY", "HTTPS_PROXY", "PYTHONPATH")}
    # A new user's PATH, with `python3` the interpreter the module was built for.
    shims = root / "bin"
    shims.mkdir()
    (shims / "python3").symlink_to(python)
    env.update(HOME=str(home), PATH=f"{build / 'bin'}:{shims}:{USER_PATH}", LC_ALL="C.UTF-8",
               TZ=os.environ.get("TZ", "UTC"))
    return checkout, home, env


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("source", type=pathlib.Path)
    ap.add_argument("build", type=pathlib.Path)
    ap.add_argument("--python", default="/usr/bin/python3", help="the interpreter the module was built for")
    ap.add_argument("--list", action="store_true", help="list the examples and what happens to each")
    ap.add_argument("--keep", action="store_true", help="keep the scratch folder")
    args = ap.parse_args()
    source, build = args.source.resolve(), args.build.resolve()
    examples = collect(source)
    if args.list:
        for e in examples:
            what = f"skip: {e.skip}" if e.skip else ("runs, output checked" if e.expected is not None else "runs")
            print(f"{e.where()}: {what}")
        return 0

    # ctest ends a test that runs too long with SIGTERM: clean up all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped from outside"))
    root = pathlib.Path(tempfile.mkdtemp(prefix="readme-"))
    checkout, home, env = prepare(source, build, root, args.python)
    xvfb, display = start_xvfb(root)
    env["DISPLAY"] = display
    shell = Shell(checkout, env, root)
    failures = []
    ran = skipped = 0
    try:
        for e in examples:
            if e.skip:
                skipped += 1
                continue
            ran += 1
            status, out, err = shell.run(e.code, e.timeout)
            where = e.where()
            problems = []
            if status is None:
                problems.append(f"  still running after {e.timeout} s")
            if "failed (" in err:
                problems.append("  " + "\n  ".join(l for l in err.splitlines() if l.startswith("failed (")))
            if e.expected is not None:
                problems += differences(e.expected, out, str(home))
            if problems:
                failures.append(where)
                print(f"FAIL {where}\n" + "\n".join(problems) +
                      "\n  --- stdout\n" + out + "  --- stderr\n" + err, flush=True)
                if status is None:
                    break  # the shell is stuck in it: nothing after can run
            else:
                print(f"ok   {where}", flush=True)
    finally:
        shell.close()
        xvfb.terminate()
        xvfb.wait()
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
        else:
            print(f"kept {root}")
    print(f"{ran} examples ran, {skipped} marked not to run, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
