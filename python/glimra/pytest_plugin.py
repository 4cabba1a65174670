"""pytest plugin: each test of a pytest run lands in the results database as what it is.

    pytest -p glimra.pytest_plugin --glimra --glimra-build 1.4 --glimra-suite nightly

(or `pytest_plugins = ["glimra.pytest_plugin"]` in conftest.py). Off unless
--glimra is given. When on, every test gives one row (through the results
entry, op "record"), its script name being the test's pytest id:

    pytest                      RESULT  OUTCOME   LOG
    passed                      1       passed    ""
    failed in the test body     0       failed    the exception line
    strict XPASS                0       failed    "[XPASS(strict)] <reason>"
    error in setup or teardown  0       error     the exception line
    skipped                     2       skipped   "skipped: <reason>"
    xfail                       2       xfailed   "xfailed: <reason>"
    xpass                       1       xpassed   "xpassed: <reason>"
    collection error            0       error     the exception line (id of the collector)

with the sum of the phases' durations, the whole message, the traceback (its
last 8000 bytes), the case number of @pytest.mark.glimra_case(N) and a picture:
one a test handed to `glimra_attach`, else, with --glimra-screenshot, the screen
captured when the test body fails. All rows of a run share one invocation id
and one context (--glimra-build/-suite/-env/-config); --glimra-db picks the
database. A writer thread stores the rows in order, so the tests never wait for
the database; a locked database delays rows, it does not lose them. The run
ends with one line saying where the results went, or (loudly, with a failing
exit status) that they could not be stored.

Under pytest-xdist the workers only add what they alone know to the reports
(report.user_properties: case number, picture) and the controller records.

Fixtures: `glimra_object` (the session's GlimraTest; a new one after a test
released it), `glimra_transaction` (its transaction context manager) and
`glimra_attach` (hand the test's own picture: PNG bytes or a path).
"""
from __future__ import annotations

import importlib
import os
import queue
import shutil
import socket
import sys
import tempfile
import threading
import time
import uuid

import pytest

import glimra

BLANK = "no picture: the screen was blank"
MAX_TRACEBACK = 8000
_BATCH = 200
_SLOW_WARNING = 10.0  # seconds a locked database may hold rows before the run says so

# Keys of report.user_properties that carry what the test's process knows.
_CASE = "glimra_case"
_PICTURE = "glimra_picture"
_NOTE = "glimra_picture_note"

_OBJECTS = pytest.StashKey["_Objects"]()
_EVIDENCE = pytest.StashKey["_Evidence"]()


def _call(op, **fields):
    results = getattr(glimra, "_results", None)
    if results is None:
        results = importlib.import_module("glimra._results")
    return results.call(op, **fields)


def pytest_addoption(parser):
    group = parser.getgroup("glimra", "results into the glimra results database")
    group.addoption("--glimra", action="store_true", default=False,
                    help="record each test's result in the results database")
    group.addoption("--glimra-db", default="", metavar="CONNECTION",
                    help="results database of this run (sqlite:/path or a postgresql URI) "
                         "instead of the one the settings name")
    group.addoption("--glimra-build", default="", help="build the run belongs to")
    group.addoption("--glimra-suite", default="", help="suite name of the run")
    group.addoption("--glimra-env", default="", help="environment name")
    group.addoption("--glimra-config", default="", help="configuration id")
    group.addoption("--glimra-screenshot", action="store_true", default=False,
                    help="capture the screen when a test body fails (when a display exists)")


def pytest_configure(config):
    config.addinivalue_line("markers", "glimra_case(number): the test case number the test's row carries")
    config.stash[_OBJECTS] = _Objects()
    if not config.getoption("glimra"):
        return
    worker = getattr(config, "workerinput", None)
    folder = worker.get("glimra_pictures") if worker is not None else None
    if folder is None:
        folder = tempfile.mkdtemp(prefix="glimra-pictures-")
    evidence = _Evidence(config, folder)
    config.stash[_EVIDENCE] = evidence
    config.pluginmanager.register(evidence, "glimra-evidence")
    if worker is None:  # under xdist the controller records, the workers only run tests
        config.pluginmanager.register(_Recorder(config, folder), "glimra-recorder")


def pytest_unconfigure(config):
    objects = config.stash.get(_OBJECTS, None)
    if objects is not None:
        objects.close()


class _Objects:
    """The session's GlimraTest, made again when a test released it."""

    def __init__(self):
        self._object = None

    def get(self):
        if self._object is None or getattr(self._object, "_released", False):
            self._object = glimra.GlimraTest()
        return self._object

    def close(self):
        if self._object is not None and not getattr(self._object, "_released", False):
            self._object.release()
        self._object = None


def _set_property(item, name, value):
    item.user_properties[:] = [p for p in item.user_properties if p[0] != name]
    if value is not None:
        item.user_properties.append((name, value))


def _property(item, name):
    return next((p[1] for p in item.user_properties if p[0] == name), None)


def _case_number(item):
    """The number of @pytest.mark.glimra_case(N); a wrong marker fails the test's setup."""
    marker = item.get_closest_marker("glimra_case")
    if marker is None:
        return None
    if len(marker.args) == 1 and not marker.kwargs:
        value = marker.args[0]
    elif not marker.args and set(marker.kwargs) == {"number"}:
        value = marker.kwargs["number"]
    else:
        value = None
    if type(value) is not int or not 0 < value < 2 ** 31:
        given = ", ".join([repr(a) for a in marker.args] + [f"{k}={v!r}" for k, v in marker.kwargs.items()])
        pytest.fail(f"@pytest.mark.glimra_case needs one test case number, a whole number "
                    f"from 1 (glimra_case(101)); this test has glimra_case({given})", pytrace=False)
    return value


class _Evidence:
    """In the process that runs the tests: case number and picture onto the reports."""

    def __init__(self, config, folder):
        self.folder = folder
        self.screenshot = config.getoption("glimra_screenshot")

    def new_path(self):
        return os.path.join(self.folder, uuid.uuid4().hex + ".png")

    @pytest.hookimpl(tryfirst=True)
    def pytest_runtest_setup(self, item):
        _set_property(item, _CASE, _case_number(item))

    @pytest.hookimpl(hookwrapper=True)
    def pytest_runtest_makereport(self, item, call):
        outcome = yield
        report = outcome.get_result()
        # In the call phase the test's fixtures (a browser, a window) still stand.
        if (report.when == "call" and report.failed and self.screenshot
                and _property(item, _PICTURE) is None and _property(item, _NOTE) is None):
            self.capture(item)

    def capture(self, item):
        if not os.environ.get("DISPLAY"):
            _set_property(item, _NOTE, "no picture: no display")
            return
        path = self.new_path()
        try:
            answer = _call("capture", path=path)
        except Exception as e:  # a picture is evidence, never a reason for the test to fail again
            _set_property(item, _NOTE, f"no picture: {getattr(e, 'description', e)}")
            return
        if answer.get("blank"):
            _set_property(item, _NOTE, BLANK)
        else:
            _set_property(item, _PICTURE, path)

    def attach(self, item, picture):
        path = self.new_path()
        # A copy: the entry moves the file it is given, and the caller keeps theirs.
        glimra._write_picture(picture, path)
        try:
            answer = _call("picture", path=path)
        except glimra.AutomationError as e:
            os.unlink(path)
            raise ValueError(f"glimra_attach: not a picture: {e.description}") from None
        previous = _property(item, _PICTURE)
        if previous is not None and os.path.exists(previous):
            os.unlink(previous)
        if answer.get("blank"):
            os.unlink(path)
            _set_property(item, _PICTURE, None)
            _set_property(item, _NOTE, BLANK)
        else:
            _set_property(item, _PICTURE, path)
            _set_property(item, _NOTE, None)


def _count(n):
    return f"{n} result" if n == 1 else f"{n} results"


def _bounded(text, limit=MAX_TRACEBACK):
    data = text.encode("utf-8", "replace")
    if len(data) <= limit:
        return text
    return data[-limit:].decode("utf-8", "ignore")  # the end tells where it broke


def _failure(report):
    """(message, traceback) of a failed report."""
    # str() of the longrepr itself: xdist's report text starts with the worker's name.
    text = report.longreprtext if report.longrepr is None else str(report.longrepr)
    crash = getattr(report.longrepr, "reprcrash", None)
    message = getattr(crash, "message", "") or ""
    # pytest shortens a rewritten assertion's line to "assert ..."; the log names the type.
    entries = getattr(getattr(report.longrepr, "reprtraceback", None), "reprentries", None) or [None]
    kind = getattr(getattr(entries[-1], "reprfileloc", None), "message", "")
    if message and kind.isidentifier() and not message.startswith(kind):
        message = f"{kind}: {message}"
    if not message:
        lines = [line[4:] for line in text.splitlines() if line.startswith("E   ")]
        message = "\n".join(lines) if lines else text.strip()
    return message, _bounded(text)


def _skip_reason(report):
    longrepr = report.longrepr
    if isinstance(longrepr, (tuple, list)) and len(longrepr) == 3:
        reason = str(longrepr[2])
    else:
        reason = report.longreprtext
    return reason[len("Skipped: "):] if reason.startswith("Skipped: ") else reason


class _Test:
    """What the reports of one test's phases say, until its last phase."""

    def __init__(self):
        self.outcome = None
        self.message = ""
        self.traceback = ""
        self.duration = 0.0
        self.properties = {}

    def add(self, report):
        self.duration += getattr(report, "duration", 0.0) or 0.0
        for name, value in getattr(report, "user_properties", ()):
            self.properties[name] = value
        wasxfail = getattr(report, "wasxfail", None)
        if report.failed:
            if self.outcome in ("failed", "error"):
                return  # the first failure names the test
            self.outcome = "failed" if report.when == "call" else "error"
            self.message, self.traceback = _failure(report)
        elif report.skipped:
            if self.outcome in ("failed", "error"):
                return
            if wasxfail is not None:
                self.outcome, self.message = "xfailed", wasxfail
                if not isinstance(report.longrepr, (tuple, list)):
                    self.traceback = _bounded(report.longreprtext)
            else:
                self.outcome, self.message = "skipped", _skip_reason(report)
        elif report.passed and report.when == "call":
            self.outcome = "xpassed" if wasxfail is not None else "passed"
            self.message = wasxfail or ""

    def row(self, script):
        result = {"passed": 1, "xpassed": 1, "skipped": 2, "xfailed": 2}.get(self.outcome, 0)
        if self.outcome in ("skipped", "xfailed", "xpassed"):
            log = f"{self.outcome}: {self.message}"
        elif self.outcome == "passed":
            log = ""
        else:
            log = next((line for line in self.message.splitlines() if line.strip()), self.outcome)
        note = self.properties.get(_NOTE)
        if note:
            log = f"{log}; {note}" if log else note
        return {"script": script, "result": result, "outcome": self.outcome, "log": log,
                "message": self.message, "traceback": self.traceback,
                "duration": round(self.duration, 6), "case": self.properties.get(_CASE),
                "picture": self.properties.get(_PICTURE) or ""}


class _Writer(threading.Thread):
    """Stores rows in the order they come, in batches; a locked database is waited for."""

    def __init__(self, request, warn):
        super().__init__(name="glimra-results-writer", daemon=True)
        self._request = request
        self._warn = warn
        self.queue = queue.Queue()
        self.abandon = threading.Event()
        self.queued = 0
        self.written = 0
        self.lost = 0
        self.error = None
        self.database = None
        self.run_id = None
        self._warned = False

    def put(self, row):
        self.queued += 1
        self.queue.put(row)

    def close(self):
        self.queue.put(None)

    def run(self):
        done = False
        while not done:
            batch = [self.queue.get()]
            while batch[-1] is not None and len(batch) < _BATCH:
                try:
                    batch.append(self.queue.get_nowait())
                except queue.Empty:
                    break
            if batch[-1] is None:
                batch.pop()
                done = True
            if batch:
                self._store(batch)

    def _store(self, batch):
        delay, locked_since = 0.05, None
        while batch:
            if self.abandon.is_set():
                self._lose(batch, "the run was stopped while the database was locked")
                return
            try:
                answer = self._request("record", batch)
            except Exception as e:  # the database refused: the rows are lost, the run says so
                self._lose(batch, getattr(e, "description", None) or str(e) or type(e).__name__)
                return
            written = int(answer.get("written", len(batch) if answer.get("ok") else 0))
            self.written += written
            batch = batch[written:]
            self.database = answer.get("database", self.database)
            self.run_id = answer.get("run", self.run_id)
            if answer.get("ok"):
                return
            if not answer.get("locked"):
                self._lose(batch, answer.get("description") or "the database did not say why")
                return
            now = time.monotonic()
            locked_since = locked_since or now
            if now - locked_since > _SLOW_WARNING and not self._warned:
                self._warned = True
                self._warn(f"glimra: the results database has been locked for more than "
                           f"{int(_SLOW_WARNING)} s; {len(batch)} results wait (none is lost)")
            time.sleep(delay)
            delay = min(delay * 2, 1.0)

    def _lose(self, batch, why):
        self.lost += len(batch)
        self.error = why


class _Recorder:
    """In the process that sees every test's reports: one row per test, then the summary."""

    def __init__(self, config, folder):
        opt = config.getoption
        self.config = config
        self.folder = folder
        self.connection = opt("glimra_db")
        self.invocation = {"id": uuid.uuid4().hex, "tool": f"pytest {pytest.__version__}",
                           "host": os.environ.get("COMPUTERNAME") or socket.gethostname(), "detail": ""}
        self.context = {"build": opt("glimra_build"), "suite": opt("glimra_suite"),
                        "environment": opt("glimra_env"), "configuration": opt("glimra_config")}
        self.tests = {}
        self.seen_collectors = set()
        self.interrupted = None
        self.finish_error = None
        self.stored = False
        # The warning of a long lock is written from the writer thread, maybe while a
        # test's output is captured: straight to the terminal's stderr then.
        try:
            self._stderr = os.fdopen(os.dup(sys.stderr.fileno()), "w", buffering=1)
        except (OSError, ValueError, AttributeError):
            self._stderr = None
        self.writer = _Writer(self._request, self._warn)

    def pytest_sessionstart(self, session):
        self.writer.start()

    def _request(self, op, results):
        return _call(op, connection=self.connection, invocation=self.invocation,
                     context=self.context, results=results)

    def _warn(self, text):
        stream = self._stderr or sys.__stderr__
        try:
            stream.write("\n" + text + "\n")
            stream.flush()
        except (OSError, ValueError):
            pass

    @pytest.hookimpl(optionalhook=True)
    def pytest_configure_node(self, node):
        node.workerinput["glimra_pictures"] = self.folder  # pictures the controller hands on

    def pytest_runtest_logreport(self, report):
        test = self.tests.setdefault(report.nodeid, _Test())
        test.add(report)
        if report.when not in ("setup", "call"):  # teardown, or a worker that crashed ("???")
            del self.tests[report.nodeid]
            if test.outcome is not None:
                self.writer.put(test.row(report.nodeid))

    def pytest_collectreport(self, report):
        # A collector that failed (or was skipped) is one row under its own id; under
        # xdist the controller hears each once.
        if (report.failed or report.skipped) and report.nodeid not in self.seen_collectors:
            self.seen_collectors.add(report.nodeid)
            test = _Test()
            test.add(report)
            self.writer.put(test.row(report.nodeid or "(collection)"))

    def pytest_keyboard_interrupt(self, excinfo):
        self.interrupted = str(excinfo.value) or f"interrupted ({excinfo.typename})"

    def pytest_internalerror(self, excrepr, excinfo):
        lines = [line for line in str(excrepr).splitlines() if line.strip()]
        self.interrupted = "internal error: " + (lines[-1].lstrip("E> ").strip() if lines else "")

    @pytest.hookimpl(trylast=True)
    def pytest_sessionfinish(self, session, exitstatus):
        for nodeid, test in list(self.tests.items()):  # cut short by an interruption
            if test.outcome in ("failed", "error"):
                self.writer.put(test.row(nodeid))
        self.tests.clear()
        self.writer.close()
        if self.writer.ident is None:
            self.writer.start()
        self._drain(session)
        state, detail = "completed", ""
        if self.interrupted is not None:
            state, detail = "interrupted", self.interrupted
        elif exitstatus in (pytest.ExitCode.INTERRUPTED, pytest.ExitCode.INTERNAL_ERROR):
            state, detail = "interrupted", str(pytest.ExitCode(exitstatus).name.lower().replace("_", " "))
        elif session.shouldfail or session.shouldstop:
            state, detail = "interrupted", str(session.shouldfail or session.shouldstop)
        if self.writer.written:
            self._finish(state, detail)
        shutil.rmtree(self.folder, ignore_errors=True)
        if (self.writer.lost or self.finish_error) and session.exitstatus == pytest.ExitCode.OK:
            session.exitstatus = pytest.ExitCode.TESTS_FAILED

    def _drain(self, session):
        writer = self.writer
        writer.join(0.5)
        if writer.is_alive():
            left = writer.queued - writer.written - writer.lost
            self._say(f"glimra: waiting for the results database to take {left} more")
        try:
            while writer.is_alive():
                writer.join(0.5)
        except KeyboardInterrupt:
            writer.abandon.set()
            writer.join()
            self.interrupted = "interrupted while waiting for the results database"

    def _finish(self, state, detail):
        delay = 0.05
        while True:
            try:
                answer = _call("finish", connection=self.connection, invocation={"id": self.invocation["id"]},
                               state=state, detail=detail)
            except Exception as e:
                self.finish_error = getattr(e, "description", None) or str(e)
                return
            if answer.get("ok") or not answer.get("locked"):
                if not answer.get("ok"):
                    self.finish_error = answer.get("description", "")
                return
            time.sleep(delay)
            delay = min(delay * 2, 1.0)

    def _say(self, text, **markup):
        reporter = self.config.pluginmanager.get_plugin("terminalreporter")
        if reporter is not None:
            if getattr(reporter._tw, "_current_line", ""):  # after the progress dots
                reporter._tw.line()
            reporter.write_line(text, **markup)
            reporter._tw.flush()
        else:
            self._warn(text)

    def pytest_terminal_summary(self, terminalreporter):
        w = self.writer
        where = w.database or self.connection or "the results database of the settings"
        if w.lost:
            terminalreporter.write_line(
                f"glimra: {w.lost} of {_count(w.queued)} could not be stored in {where}: {w.error}",
                red=True, bold=True)
        elif self.finish_error:
            terminalreporter.write_line(
                f"glimra: {_count(w.written)} in {where}, suite run {w.run_id}, but the run "
                f"could not be closed: {self.finish_error}", red=True, bold=True)
        elif w.written:
            terminalreporter.write_line(f"glimra: {_count(w.written)} in {where}, suite run {w.run_id}")
        else:
            terminalreporter.write_line("glimra: no results to store")

    def pytest_unconfigure(self, config):
        if self._stderr is not None:
            self._stderr.close()


@pytest.fixture
def glimra_object(request):
    """The session's GlimraTest; a new one when a test released it."""
    return request.config.stash[_OBJECTS].get()


@pytest.fixture
def glimra_transaction(glimra_object):
    """glimra_object.transaction: `with glimra_transaction("Login page"): ...`."""
    return glimra_object.transaction


@pytest.fixture
def glimra_attach(request):
    """attach(png): the test's own picture (PNG bytes, a path, or a callable giving
    either, e.g. driver.get_screenshot_as_png) becomes its row's screenshot, whatever
    the outcome. A blank picture is left out and the row says so."""
    evidence = request.config.stash.get(_EVIDENCE, None)

    def attach(picture):
        if evidence is not None:
            evidence.attach(request.node, picture)

    return attach
