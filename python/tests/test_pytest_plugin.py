"""The pytest plugin as users run it: pytest in a child process with
`-p glimra.pytest_plugin --glimra`, a fresh results database made by
`glimra init-db sqlite:…`, then the SQLite file read back."""
import pathlib
import re
import sqlite3
import struct
import subprocess
import sys
import threading
import zlib

from conftest import SOURCE, glimra_cli, host_env

SUITE = '''
import pathlib
import time

import pytest


@pytest.fixture
def broken():
    raise RuntimeError("fixture could not start")


@pytest.fixture
def breaks_after():
    yield
    raise OSError("teardown broke")


@pytest.fixture
def slow_on_both_sides():
    time.sleep(0.1)
    yield
    time.sleep(0.1)


def test_passes(slow_on_both_sides):
    time.sleep(0.1)


def test_assertion():
    assert 1 == 2


def test_exception():
    raise ValueError("not a number: x")


def test_fixture_error(broken):
    pass


def test_teardown_error(breaks_after):
    pass


@pytest.mark.skip(reason="not on this host")
def test_skipped():
    pass


@pytest.mark.xfail(reason="known bug 12")
def test_xfail():
    assert False


@pytest.mark.xfail(reason="fixed by now?")
def test_xpass():
    pass


@pytest.mark.xfail(reason="must fail", strict=True)
def test_xpass_strict():
    pass


@pytest.mark.parametrize("n", [1, 2])
def test_param(n):
    assert n > 0


class TestGroup:
    @pytest.mark.glimra_case(101)
    def test_with_case(self):
        pass


def test_releases_the_object(glimra_object):
    glimra_object.release()


def test_gets_a_new_object(glimra_object):
    assert glimra_object.GetComputerName() == "PC7"


def test_browser_picture(glimra_attach):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless", "--no-sandbox", "--window-size=320,240"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.get("data:text/html,<body style='margin:0;background:white'>"
                   "<div style='width:160px;height:120px;background:rgb(200,30,30)'></div></body>")
        png = driver.get_screenshot_as_png()
    finally:
        driver.quit()
    pathlib.Path("browser.png").write_bytes(png)  # what the browser gave, to compare
    glimra_attach(png)
'''

# nodeid -> RESULT, OUTCOME, LOG (a regular expression), CASENUM
EXPECTED = {
    "test_suite.py::test_passes": ("PASS", "passed", "", None),
    "test_suite.py::test_assertion": ("FAIL", "failed", r"AssertionError: assert 1 == 2; no picture: the screen was blank", None),
    "test_suite.py::test_exception": ("FAIL", "failed", r"ValueError: not a number: x; no picture: the screen was blank", None),
    "test_suite.py::test_fixture_error": ("FAIL", "error", r"RuntimeError: fixture could not start", None),
    "test_suite.py::test_teardown_error": ("FAIL", "error", r"OSError: teardown broke", None),
    "test_suite.py::test_skipped": ("N/A", "skipped", r"skipped: not on this host", None),
    "test_suite.py::test_xfail": ("N/A", "xfailed", r"xfailed: known bug 12", None),
    "test_suite.py::test_xpass": ("PASS", "xpassed", r"xpassed: fixed by now\?", None),
    "test_suite.py::test_xpass_strict": ("FAIL", "failed", r"\[XPASS\(strict\)\] must fail.*", None),
    "test_suite.py::test_param[1]": ("PASS", "passed", "", None),
    "test_suite.py::test_param[2]": ("PASS", "passed", "", None),
    "test_suite.py::TestGroup::test_with_case": ("PASS", "passed", "", 101),
    "test_suite.py::test_releases_the_object": ("PASS", "passed", "", None),
    "test_suite.py::test_gets_a_new_object": ("PASS", "passed", "", None),
    "test_suite.py::test_browser_picture": ("PASS", "passed", "", None),
}

ROWS = ("SELECT r.SCRIPTNAME, r.RESULT, d.OUTCOME, r.LOG, d.CASENUM, d.DURATION, d.MESSAGE, d.TRACEBACK, "
        "r.REGID, r.LOGTYPE, d.INVOCATION, r.APPBUILD, r.RUNNUM, r.ENV "
        "FROM SYS_REGLOG r JOIN GLIMRA_RESULT_DETAIL d ON d.REGID = r.REGID ORDER BY r.REGID")


def _pytest(env, folder, *args, background=False):
    """pytest with the plugin in `folder`: its finished run, or the running process."""
    command = [sys.executable, "-m", "pytest", "-p", "glimra.pytest_plugin", "-p", "no:cacheprovider",
               "-q", "--glimra", *args]
    if background:
        return subprocess.Popen(command, env=env, cwd=folder, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
    return subprocess.run(command, env=env, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def _database(env, folder):
    path = folder / "results.db"
    glimra_cli(env, "init-db", f"sqlite:{path}")
    return path


def _query(path, sql, *args):
    with sqlite3.connect(path) as db:
        return db.execute(sql, args).fetchall()


def _summary(out):
    """The plugin's line at the end of the run."""
    lines = [line for line in out.splitlines()
             if line.startswith("glimra:") and not line.startswith("glimra: waiting")]
    assert len(lines) == 1, out
    return lines[0]


def _pixels(png: bytes) -> set:
    """The distinct pixels of an 8-bit RGB or RGBA PNG, not interlaced."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    pos, data, header = 8, b"", None
    while pos < len(png):
        size, kind = struct.unpack(">I4s", png[pos:pos + 8])
        chunk = png[pos + 8:pos + 8 + size]
        pos += 12 + size
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            data += chunk
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    bpp = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(data), width * bpp
    previous, seen = bytearray(stride), set()
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        seen.update(bytes(line[i:i + bpp]) for i in range(0, stride, bpp))
        previous = line
    return seen


def _png(width, height, colours) -> bytes:
    """A small RGB PNG of vertical stripes in `colours`."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    row = b"\0" + b"".join(bytes(colours[x * len(colours) // width]) for x in range(width))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


def test_each_test_is_one_row_as_what_it_is(tmp_path, display):
    env = host_env(tmp_path)
    env["DISPLAY"] = display  # a blank screen: failures get a note instead of a picture
    db = _database(env, tmp_path)
    (tmp_path / "test_suite.py").write_text(SUITE)
    r = _pytest(env, tmp_path, "--glimra-db", f"sqlite:{db}", "--glimra-build", "B9", "--glimra-suite", "kinds",
                "--glimra-env", "ci", "--glimra-screenshot", "test_suite.py")
    assert "3 failed, 8 passed, 1 skipped, 1 xfailed, 1 xpassed, 2 errors" in r.stdout, r.stdout
    rows = _query(db, ROWS)
    assert [row[0] for row in rows] == list(EXPECTED)  # one row per test, its pytest id, in run order
    for script, result, outcome, log, case, duration, message, traceback, *_ in rows:
        want = EXPECTED[script]
        assert (result, outcome, case) == (want[0], want[1], want[3]), script
        assert re.fullmatch(want[2], log), (script, log)
        assert duration > 0, script
        if outcome in ("failed", "error") and "XPASS" not in log:
            assert message.startswith(log.split("; ")[0]) and traceback.strip(), script
    by_script = {row[0]: row for row in rows}
    assert by_script["test_suite.py::test_passes"][5] >= 0.3  # setup + call + teardown
    assert "def test_assertion" in by_script["test_suite.py::test_assertion"][7]
    assert by_script["test_suite.py::test_skipped"][6] == "not on this host"
    # One invocation and one suite run of the build, suite and environment given.
    assert {row[10] for row in rows} == {row[10] for row in rows[:1]}
    assert {(row[11], row[12], row[13].upper()) for row in rows} == {("B9", "kinds", "CI")}
    invocation = _query(db, "SELECT ID, TOOL, STATE, ENDED IS NOT NULL, RUNREGID FROM GLIMRA_INVOCATION")
    assert len(invocation) == 1 and invocation[0][0] == rows[0][10]
    identifier, tool, state, ended, run = invocation[0]
    assert re.fullmatch(r"[0-9a-f]{32}", identifier) and tool.startswith("pytest 7.") and (state, ended) == ("completed", 1)
    assert _summary(r.stdout) == f"glimra: {len(EXPECTED)} results in sqlite:{db}, suite run {run}"
    assert not (tmp_path / "profile" / "zelmor" / "results.db").exists()  # --glimra-db left the settings alone
    # The browser's picture, whole, as the test's screenshot (kept though the test passed).
    regid, logtype = by_script["test_suite.py::test_browser_picture"][8:10]
    pictures = list((tmp_path / "profile").rglob("*.png"))
    assert [p.name for p in pictures] == [f"{regid}.png"] and logtype == 1
    assert pictures[0].read_bytes() == (tmp_path / "browser.png").read_bytes()
    assert {b"\xc8\x1e\x1e", b"\xff\xff\xff"} <= {p[:3] for p in _pixels(pictures[0].read_bytes())}
    # The run as JUnit XML, valid for the schema, naming the tests.
    xml = tmp_path / "run.xml"
    glimra_cli(env, "report", "--junit", str(xml), "--run", str(run), "--db", f"sqlite:{db}")
    subprocess.run(["xmllint", "--noout", "--schema", str(SOURCE / "tests" / "junit.xsd"), str(xml)],
                   check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = xml.read_text()
    for script in EXPECTED:
        assert script.rsplit("::", 1)[-1].split("[")[0] in text, script


def test_a_run_stopped_by_maxfail_is_interrupted(tmp_path):
    env = host_env(tmp_path)
    db = _database(env, tmp_path)
    (tmp_path / "test_stop.py").write_text("def test_a():\n    pass\n\ndef test_b():\n    assert False\n\n"
                                           "def test_c():\n    pass\n")
    r = _pytest(env, tmp_path, "--glimra-db", f"sqlite:{db}", "-x", "test_stop.py")
    assert r.returncode == 1, r.stdout
    assert _query(db, "SELECT SCRIPTNAME, RESULT FROM SYS_REGLOG ORDER BY REGID") == [
        ("test_stop.py::test_a", "PASS"), ("test_stop.py::test_b", "FAIL")]
    assert _query(db, "SELECT STATE, DETAIL FROM GLIMRA_INVOCATION") == [("interrupted", "stopping after 1 failures")]


XDIST = '''
import pytest

PICTURE = {picture!r}


@pytest.mark.parametrize("n", [pytest.param(n, marks=pytest.mark.glimra_case(100 + n)) for n in range(8)])
def test_n(n, glimra_attach):
    if n == 5:
        glimra_attach(PICTURE)
    assert n % 2 == 0, f"odd {{n}}"
'''


def test_under_xdist_each_row_is_its_own_tests(tmp_path):
    env = host_env(tmp_path)
    db = _database(env, tmp_path)
    picture = _png(8, 4, [(0, 0, 255), (255, 255, 0)])
    (tmp_path / "test_spread.py").write_text(XDIST.format(picture=picture))
    r = _pytest(env, tmp_path, "--glimra-db", f"sqlite:{db}", "-n", "2", "test_spread.py")
    assert "4 failed, 4 passed" in r.stdout, r.stdout
    rows = _query(db, ROWS)
    assert sorted(row[0] for row in rows) == sorted(f"test_spread.py::test_n[{n}]" for n in range(8))
    for script, result, outcome, log, case, *_ in rows:
        n = int(script[-2])
        assert case == 100 + n, script
        assert (result, outcome, log) == (("PASS", "passed", "") if n % 2 == 0 else
                                          ("FAIL", "failed", f"AssertionError: odd {n}")), script
    regid = next(row[8] for row in rows if row[0].endswith("[5]"))
    pictures = list((tmp_path / "profile").rglob("*.png"))
    assert [p.name for p in pictures] == [f"{regid}.png"] and pictures[0].read_bytes() == picture


HOLD = '''
import sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("BEGIN EXCLUSIVE")
print("locked", flush=True)
sys.stdin.readline()
db.execute("COMMIT")
'''


def test_a_locked_database_delays_rows_and_loses_none(tmp_path):
    env = host_env(tmp_path)
    db = _database(env, tmp_path)
    (tmp_path / "test_many.py").write_text("import pytest\n\n@pytest.mark.parametrize('n', range(30))\n"
                                           "def test_n(n):\n    pass\n")
    holder = subprocess.Popen([sys.executable, "-c", HOLD, str(db)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    assert holder.stdout.readline().strip() == "locked"

    def release():
        if holder.poll() is None:
            holder.stdin.write("\n")
            holder.stdin.flush()

    backstop = threading.Timer(120, release)  # only if the plugin never said it waits
    backstop.start()
    try:
        run = _pytest(env, tmp_path, "--glimra-db", f"sqlite:{db}", "test_many.py", background=True)
        out = []
        for line in run.stdout:
            out.append(line)
            if line.startswith("glimra: waiting"):  # every test ran while the lock was held
                release()
        run.wait()
    finally:
        backstop.cancel()
        release()
        holder.wait()
    out = "".join(out)
    assert run.returncode == 0 and "30 passed" in out, out
    assert re.search(r"^glimra: waiting for the results database to take \d+ more$", out, re.M), out
    assert _summary(out).startswith("glimra: 30 results in ")
    assert _query(db, "SELECT SCRIPTNAME FROM SYS_REGLOG ORDER BY REGID") == [
        (f"test_many.py::test_n[{n}]",) for n in range(30)]


def test_a_database_that_cannot_be_written_fails_the_run_loudly(tmp_path):
    env = host_env(tmp_path)
    (tmp_path / "test_one.py").write_text("def test_one():\n    pass\n")
    (tmp_path / "garbage.db").write_text("not a database, a text file\n" * 100)
    with sqlite3.connect(tmp_path / "empty.db") as db:
        db.execute("CREATE TABLE OTHER(A)")
    cases = {  # database -> what the line says
        "missing/folder/results.db": "glimra init-db sqlite:",
        "garbage.db": "not a database",
        "empty.db": "",
    }
    for name, why in cases.items():
        r = _pytest(env, tmp_path, "--glimra-db", f"sqlite:{tmp_path / name}", "--color=yes", "test_one.py")
        assert r.returncode != 0 and "1 passed" in r.stdout, (name, r.stdout)
        line = next(line for line in r.stdout.splitlines() if "glimra:" in line)
        assert "\x1b[31m" in line and "1 of 1 result could not be stored in sqlite:" in line, (name, line)
        assert why in line, (name, line)


BAD_CASES = '''
import pytest

@pytest.mark.glimra_case("7")
def test_text(): pass

@pytest.mark.glimra_case
def test_missing(): pass

@pytest.mark.glimra_case(1.5)
def test_fraction(): pass

@pytest.mark.glimra_case(True)
def test_bool(): pass

@pytest.mark.glimra_case(1, 2)
def test_two(): pass

@pytest.mark.glimra_case(8)
def test_good(): pass
'''


def test_a_wrong_case_marker_is_that_tests_error(tmp_path):
    env = host_env(tmp_path)
    db = _database(env, tmp_path)
    (tmp_path / "test_marks.py").write_text(BAD_CASES)
    r = _pytest(env, tmp_path, "--glimra-db", f"sqlite:{db}", "test_marks.py")
    assert "INTERNALERROR" not in r.stdout and "1 passed, 5 errors" in r.stdout, r.stdout
    rows = _query(db, ROWS)
    assert [(row[0].split("::")[1], row[2], row[4]) for row in rows] == [
        ("test_text", "error", None), ("test_missing", "error", None), ("test_fraction", "error", None),
        ("test_bool", "error", None), ("test_two", "error", None), ("test_good", "passed", 8)]
    assert all(row[3].startswith("@pytest.mark.glimra_case needs one test case number") for row in rows[:5])
