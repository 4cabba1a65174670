"""The generated stubs, the examples of docs/python.md and the pytest plugin, each
run as a user runs them: separate processes against a fresh profile."""
import ast
import json
import pathlib
import sqlite3
import subprocess
import sys

import pytest

from conftest import BUILD, SOURCE, Receiver, glimra_cli, host_env

import glimra


def test_stub_lists_every_member_with_its_parameters(session_env):
    members = json.loads(glimra_cli(session_env, "members", "--json"))
    stub = pathlib.Path(glimra.__file__).with_name("__init__.pyi")
    tree = ast.parse(stub.read_text())
    cls = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "GlimraTest")
    methods = {n.name: n for n in cls.body if isinstance(n, ast.FunctionDef)}
    attributes = {n.target.id for n in cls.body if isinstance(n, ast.AnnAssign)}
    for m in members:
        if m["kind"] == "method":
            fn = methods[m["name"]]
            assert [a.arg for a in fn.args.args[1:]] == [p["name"] for p in m["parameters"]], m["name"]
            optional = sum(p["optional"] for p in m["parameters"])
            assert len(fn.args.defaults) == optional, m["name"]
        else:
            assert m["name"] in attributes, m["name"]
    assert len(methods) - 1 == sum(m["kind"] == "method" for m in members)  # and __init__
    check = ast.parse(stub.read_text())  # the stub is valid Python for the running interpreter
    assert check


def test_docs_show_the_examples_as_they_are():
    """The README links to docs/python.md, which shows them word for word."""
    page = (SOURCE / "docs" / "python.md").read_text()
    for name in ("monitor.py", "test_checkout.py", "first_monitor.py", "first_test.py"):
        assert (SOURCE / "python" / "examples" / name).read_text() in page, name
    readme = (SOURCE / "README.md").read_text()
    for name in ("first_monitor.py", "first_test.py"):
        assert f"python/examples/{name}" in readme, name


def test_monitoring_example_uploads_three_transactions(tmp_path, receiver):
    env = host_env(tmp_path)
    before = len(receiver.requests())
    out = subprocess.run([sys.executable, str(SOURCE / "python/examples/monitor.py"), receiver.url],
                         env=env, check=True, stdout=subprocess.PIPE, text=True).stdout
    assert out.strip() == "title=Welcome compare=1"  # 1: the same content
    assert len(receiver.requests()) - before == 3


def test_first_monitoring_script_tells_an_accepted_report(tmp_path, receiver):
    env = host_env(tmp_path)
    before = len(receiver.requests())
    out = subprocess.run([sys.executable, str(SOURCE / "python/examples/first_monitor.py"), receiver.url],
                         env=env, check=True, stdout=subprocess.PIPE, text=True).stdout
    assert out.split() == ["OK", "OK", "PASS", "OK"]
    sent = receiver.requests()[before:]
    assert [r["path"].rsplit("/", 1)[-1] for r in sent] == ["save.php", "saveComment.php"]
    assert dict(sent[1]["pairs"])["RESULT"] == "2"  # the verdict "pass"


def test_first_monitoring_script_tells_a_refused_report(tmp_path):
    refusing = Receiver(tmp_path, "--answer", "FALSE")
    try:
        out = subprocess.run([sys.executable, str(SOURCE / "python/examples/first_monitor.py"), refusing.url],
                             env=host_env(tmp_path), check=True, stdout=subprocess.PIPE, text=True).stdout
    finally:
        refusing.stop()
    assert out.split() == ["OK", "OK", "ERROR", "OK"]


def test_first_functional_test_writes_a_pass_and_a_failure(tmp_path, display):
    env = host_env(tmp_path)
    env["DISPLAY"] = display
    glimra_cli(env, "init-db")
    out = subprocess.run([sys.executable, str(SOURCE / "python/examples/first_test.py")],
                         env=env, check=True, stdout=subprocess.PIPE, text=True).stdout
    assert out.split() == ["OK", "0", "1"]
    profile = tmp_path / "profile"
    rows = _rows(profile, "SELECT r.REGID, r.RESULT, r.LOG, r.LOGTYPE, r.APPBUILD, r.RUNNUM, CAST(c.MQ_REFID AS INTEGER) "
                          "FROM SYS_REGLOG r JOIN MQT_TESTCASES c ON c.ID = r.TESTCASE ORDER BY r.REGID")
    assert [row[1:] for row in rows] == [("PASS", "0 -", 0, "2.0", "checkout", 201),
                                         ("FAIL", "1004 - no pay button", 1, "2.0", "checkout", 202)]
    assert (profile / "zelmor" / "validations" / f"{rows[1][0]}.png").is_file()


# Each log row with the case number it carries.
CASES = ("SELECT r.SCRIPTNAME, d.CASENUM FROM SYS_REGLOG r "
         "JOIN GLIMRA_RESULT_DETAIL d ON d.REGID = r.REGID ORDER BY r.REGID")


def _run_pytest(env, folder, *args):
    return subprocess.run([sys.executable, "-m", "pytest", "-p", "glimra.pytest_plugin",
                           "-p", "no:cacheprovider", "-q", *args],
                          env=env, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def _rows(profile, sql):
    with sqlite3.connect(profile / "zelmor" / "results.db") as db:
        return db.execute(sql).fetchall()


def test_the_plugin_example_lands_in_the_database(tmp_path):
    env = host_env(tmp_path)
    glimra_cli(env, "init-db")
    r = _run_pytest(env, tmp_path, "--glimra", "--glimra-build", "1.4", "--glimra-suite", "checkout",
                    str(SOURCE / "python/examples/test_checkout.py"))
    assert r.returncode == 0, r.stdout
    profile = tmp_path / "profile"
    assert _rows(profile, "SELECT TESTRUNNAME, MQ_BUILD FROM MQC_SUITE") == [("checkout", "1.4")]
    rows = _rows(profile, CASES)
    assert rows == [("test_checkout.py::test_login_page", 101), ("test_checkout.py::test_computer_name", 102),
                    ("test_checkout.py::test_basket_total", 103)]


TWENTY = '''
import pytest

@pytest.fixture
def broken():
    raise RuntimeError("fixture could not start")

@pytest.mark.parametrize("n", range(15))
def test_passes(n, glimra_object):
    assert glimra_object.GetComputerName() == "PC7"

@pytest.mark.glimra_case(7)
def test_assert_one():
    assert 1 == 2

def test_assert_two():
    assert "a" == "b", "letters differ"

def test_other_exception():
    raise ValueError("not a number: x")

@pytest.mark.glimra_case(9)
def test_in_transaction(glimra_transaction):
    with glimra_transaction("Failing step"):
        assert False, "inside a transaction"

def test_error_in_fixture(broken):
    pass
'''


def test_twenty_tests_give_one_suite_run_and_twenty_log_rows(tmp_path, steady_display, receiver):
    display = steady_display
    env = host_env(tmp_path)
    glimra_cli(env, "init-db")
    glimra_cli(env, "call", "InitialiseAgent", "sZelmorServiceURL", receiver.url)
    (tmp_path / "test_twenty.py").write_text(TWENTY)
    env["DISPLAY"] = display
    # A chequered screen: a blank one gives no picture.
    subprocess.run(["xsetroot", "-display", display, "-mod", "8", "8", "-fg", "red", "-bg", "blue"], check=True)
    r = _run_pytest(env, tmp_path, "--glimra", "--glimra-build", "B7", "--glimra-suite", "twenty",
                    "--glimra-env", "ci", "--glimra-config", "3", "--glimra-screenshot", "test_twenty.py")
    assert "4 failed, 15 passed, 1 error" in r.stdout, r.stdout
    profile = tmp_path / "profile"
    assert len(_rows(profile, "SELECT * FROM MQC_SUITE")) == 1
    rows = _rows(profile, "SELECT r.LOG, r.RESULT, COALESCE(d.CASENUM, 0), r.SCRIPTNAME, r.APPBUILD, r.ENV, d.OUTCOME "
                          "FROM SYS_REGLOG r JOIN GLIMRA_RESULT_DETAIL d ON d.REGID = r.REGID ORDER BY r.REGID")
    assert len(rows) == 20
    assert [s for _, _, _, s, *_ in rows[:15]] == [f"test_twenty.py::test_passes[{n}]" for n in range(15)]
    assert {(b, e) for _, _, _, _, b, e, _ in rows} == {("B7", "CI")}  # the agent upper-cases the environment
    failures = [row for row in rows if row[6] != "passed"]
    assert sorted((s.split("::")[1], o, log) for log, _, _, s, _, _, o in failures) == [
        ("test_assert_one", "failed", "AssertionError: assert 1 == 2"),
        ("test_assert_two", "failed", "AssertionError: letters differ"),
        ("test_error_in_fixture", "error", "RuntimeError: fixture could not start"),
        ("test_in_transaction", "failed", "AssertionError: inside a transaction"),
        ("test_other_exception", "failed", "ValueError: not a number: x"),
    ]
    assert sorted(case for _, _, case, *_ in failures) == [0, 0, 0, 7, 9]
    passes = [row for row in rows if row[6] == "passed"]
    assert {result for _, result, *_ in passes} == {"PASS"} and {result for _, result, *_ in failures} == {"FAIL"}
    # The screen is captured when a test body fails, not for an error in a fixture.
    failed = _rows(profile, "SELECT REGID FROM GLIMRA_RESULT_DETAIL WHERE OUTCOME = 'failed'")
    pictures = sorted(p.name for p in profile.rglob("*.png"))
    assert pictures == sorted(f"{regid}.png" for (regid,) in failed)


def test_each_test_names_its_own_row_in_one_run(tmp_path):
    env = host_env(tmp_path)
    glimra_cli(env, "init-db")
    for name in ("test_first", "test_second"):
        (tmp_path / f"{name}.py").write_text("def test_one():\n    pass\n\ndef test_two():\n    assert False\n")
    r = _run_pytest(env, tmp_path, "--glimra", "--glimra-build", "B8", "--glimra-suite", "two",
                    "test_first.py", "test_second.py")
    assert "2 failed, 2 passed" in r.stdout, r.stdout
    profile = tmp_path / "profile"
    assert len(_rows(profile, "SELECT * FROM MQC_SUITE")) == 1
    assert _rows(profile, "SELECT SCRIPTNAME FROM SYS_REGLOG ORDER BY REGID") == [
        ("test_first.py::test_one",), ("test_first.py::test_two",),
        ("test_second.py::test_one",), ("test_second.py::test_two",)]


def test_the_plugin_stays_off_without_the_flag(tmp_path):
    env = host_env(tmp_path)
    glimra_cli(env, "init-db")
    r = _run_pytest(env, tmp_path, str(SOURCE / "python/examples/test_checkout.py"))
    assert r.returncode == 0, r.stdout
    assert _rows(tmp_path / "profile", "SELECT COUNT(*) FROM SYS_REGLOG") == [(0,)]
