"""pytest plugin: a pytest run lands in the results database as one suite run.

    pytest -p glimra.pytest_plugin --glimra --glimra-build 1.4 --glimra-suite nightly

(or `pytest_plugins = ["glimra.pytest_plugin"]` in conftest.py). Off unless
--glimra is given. When on:

- after collection, InitialiseTest(build, suite, script, environment, config),
  the script being the first test module's name, and again whenever a test of
  another module is reported, so each log row names its own module (all in
  the one suite run of the build and suite);
- each test gives one ErrorManager call when it is over: a pass with number 0
  and the force flag, a failure with 1 (an assertion) or 2 (any other exception,
  an error in a fixture included), the first line of the failure as the
  description, the screenshot flag (--glimra-screenshot, when a display is
  there) and the case number of @pytest.mark.glimra_case(N) (0 without it).

Fixtures: `glimra_object`, one GlimraTest per session (the one the plugin
reports through), and `glimra_transaction`, its transaction context manager.
"""
from __future__ import annotations

import os

import pytest

import glimra

_KEY = pytest.StashKey["_Recorder"]()


def pytest_addoption(parser):
    group = parser.getgroup("glimra", "results into the glimra results database")
    group.addoption("--glimra", action="store_true", default=False,
                    help="register each test's result through GlimraTest")
    group.addoption("--glimra-build", default="", help="build the run belongs to")
    group.addoption("--glimra-suite", default="", help="suite name of the run")
    group.addoption("--glimra-env", default="", help="environment name")
    group.addoption("--glimra-config", default="", help="configuration id")
    group.addoption("--glimra-screenshot", action="store_true", default=False,
                    help="capture the screen on a failure (when a display exists)")


def pytest_configure(config):
    config.addinivalue_line("markers", "glimra_case(number): the test case number results carry")
    recorder = _Recorder(config)
    config.stash[_KEY] = recorder
    if config.getoption("glimra"):
        config.pluginmanager.register(recorder, "glimra-recorder")


def pytest_unconfigure(config):
    recorder = config.stash.get(_KEY, None)
    if recorder is not None:
        recorder.close()


class _Recorder:
    def __init__(self, config):
        self.config = config
        self._object = None
        self._outcomes = {}
        self._script = None

    @property
    def object(self):
        if self._object is None:
            self._object = glimra.GlimraTest()
        return self._object

    def close(self):
        if self._object is not None:
            self._object.release()
            self._object = None

    @pytest.hookimpl(trylast=True)
    def pytest_collection_finish(self, session):
        items = session.items
        self._initialise(_module_name(items[0]) if items else "pytest")

    def _initialise(self, script):
        opt = self.config.getoption
        self.object.InitialiseTest(opt("glimra_build"), opt("glimra_suite"), script,
                                   opt("glimra_env"), opt("glimra_config"))
        self._script = script

    @pytest.hookimpl(hookwrapper=True)
    def pytest_runtest_makereport(self, item, call):
        outcome = yield
        report = outcome.get_result()
        state = self._outcomes.setdefault(item.nodeid, {"failure": None, "passed": False})
        if report.failed and state["failure"] is None and call.excinfo is not None:
            number = 1 if call.excinfo.errisinstance(AssertionError) else 2
            lines = call.excinfo.exconly().strip().splitlines()
            state["failure"] = (number, lines[0] if lines else call.excinfo.typename)
        elif report.when == "call" and report.passed:
            state["passed"] = True
        if report.when == "teardown":
            del self._outcomes[item.nodeid]
            self._record(item, state)

    def _record(self, item, state):
        marker = item.get_closest_marker("glimra_case")
        case = int(marker.args[0]) if marker is not None and marker.args else 0
        script = _module_name(item)
        if script != self._script:
            self._initialise(script)
        if state["failure"] is not None:
            number, text = state["failure"]
            screenshot = bool(self.config.getoption("glimra_screenshot") and os.environ.get("DISPLAY"))
            self.object.ErrorManager(number, text, 1 if screenshot else 0, 0, case)
        elif state["passed"]:
            self.object.ErrorManager(0, item.nodeid, 0, 1, case)


def _module_name(item):
    module = getattr(item, "module", None)
    if module is not None:
        return module.__name__.rsplit(".", 1)[-1]
    return os.path.splitext(os.path.basename(str(item.fspath)))[0]


@pytest.fixture(scope="session")
def glimra_object(request):
    """The session's GlimraTest (the one results are reported through)."""
    return request.config.stash[_KEY].object


@pytest.fixture
def glimra_transaction(glimra_object):
    """glimra_object.transaction: `with glimra_transaction("Login page"): ...`."""
    return glimra_object.transaction
