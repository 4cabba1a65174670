"""The module against the real class library: late binding, the value table,
by-ref arguments, omitted optionals, errors, bad input, threads and the GIL."""
import datetime
import http.server
import pydoc
import threading
import time

import pytest

import glimra


@pytest.fixture
def t():
    obj = glimra.GlimraTest()
    yield obj
    obj.release()


def test_object_reads_assigns_and_calls_by_name_without_regard_to_case(t, profile, tmp_path):
    assert glimra.create(glimra.PROG_ID)._class_name == "GlimraTest"
    assert t.sDevMode == "1"
    t.sDevMode = "0"
    assert t.SDEVMODE == "0"
    ini = tmp_path / "a.ini"
    ini.write_text("[setting]\nsDevMode=7\n")
    assert t.ReadIni("setting", "sDevMode", str(ini)) == "7"
    assert t.readini("SETTING", "sdevmode", str(ini)) == "7"
    assert t.ReadIni(sSection="setting", sKeyName="sDevMode", sIniPath=str(ini)) == "7"
    assert t.GetUserProfile().lower() == str(profile).lower()  # the agent upper-cases it


def test_dir_and_help_show_members_parameters_defaults_and_result(t):
    names = dir(t)
    for member in ("ReadIni", "sDevMode", "Start_Synthetic", "CheckRegKeyExists", "REG_DWORD"):
        assert member in names
    text = pydoc.render_doc(t.CheckRegKeyExists, renderer=pydoc.plaintext)
    assert "CheckRegKeyExists(sPath: " in text
    assert "sKeyName: " in text and "= 'HKEY_LOCAL_MACHINE'" in text
    assert ") -> " in text
    assert "Stop_Synthetic(sPerformanceCounter: str | Ref, iScreenshot: int | Ref = 0)" in t._member_help("stop_synthetic")


class _Files(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"a,b\n1,2\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def test_a_by_ref_change_is_visible_through_ref(t, tmp_path):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Files)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        where = glimra.Ref(str(tmp_path / "in") + "/")
        url = f"http://127.0.0.1:{server.server_address[1]}/data.csv"
        result = t.DownloadFile(url, where)
        assert where.value == str(tmp_path / "in")
        assert result not in (None, glimra.Null)
        assert (tmp_path / "in" / "data.csv").read_bytes() == b"a,b\n1,2\n"
    finally:
        server.shutdown()


def test_missing_in_the_middle_gives_the_members_default(t):
    assert t.CreateRegKey(r"Software\Glimra\Py", glimra.Missing) == 1
    assert t.SetRegKeyValue("blue", "REG_SZ", r"Software\Glimra\Py", glimra.Missing, "colour") == 1
    assert t.GetRegKeyValue(r"Software\Glimra\Py", glimra.Missing, "colour") == "blue"
    assert t.GetRegKeyValue(r"Software\Glimra\Py", "HKEY_LOCAL_MACHINE", "colour") == "blue"
    assert t.CheckRegKeyExists(r"Software\Glimra\Py", glimra.Missing, "colour") == \
        t.CheckRegKeyExists(r"Software\Glimra\Py", "HKEY_LOCAL_MACHINE", "colour")
    assert t.GetRegKeyValue(r"Software\Glimra\Py", "HKEY_CURRENT_USER", "colour") != "blue"


@pytest.mark.parametrize("value, text", [
    ("x y", "x y"),
    (True, "True"),
    (False, "False"),
    (7, "7"),
    (-2**31, "-2147483648"),
    (2**31, "2147483648"),          # beyond Int32: a Double
    (2**40, "1099511627776"),
    (1.5, "1.5"),
    (datetime.datetime(2024, 2, 29, 13, 5, 9), "2024-02-29 13:05:09"),
    (datetime.datetime(2024, 2, 29), "2024-02-29"),
    (datetime.datetime(1899, 12, 29, 6), "1899-12-29 06:00:00"),  # before the zero date too
    ("ü€\U0001F600", "ü€\U0001F600"),
])
def test_values_go_in_as_the_table_says(t, value, text):
    t.sSendAgentImage = value
    assert t.sSendAgentImage == text


def test_a_date_before_the_zero_date_keeps_its_time_both_ways(t, tmp_path):
    # The runtime's -1.25: the day counts back from 30 Dec 1899, the time forward.
    ini = tmp_path / "d.ini"
    ini.write_text("[1899-12-29 06:00:00]\nk=found\n")
    when = glimra.Ref(datetime.datetime(1899, 12, 29, 6))
    assert t.ReadIni(when, "k", str(ini)) == "found"
    assert when.value == datetime.datetime(1899, 12, 29, 6)
    with pytest.raises(glimra.AutomationError) as e:
        t.sSendAgentImage = datetime.datetime(99, 12, 31)  # before the first date, 1 Jan 100
    assert e.value.number == 6


def test_results_come_back_as_the_table_says(t):
    when = datetime.datetime(2023, 6, 1, 12, 30, 15)
    assert t.GetUnixTimeStamp(when) == str(int(when.timestamp()))
    assert isinstance(t.CompareFiles(__file__, __file__), int)
    assert t.REG_DWORD == 4
    assert t.GetComputerName() == "PC7"


def test_null_and_errors_raise_automation_error_with_number_and_description(t):
    with pytest.raises(glimra.AutomationError) as e:
        t.sSendAgentImage = None  # Null into a String: Invalid use of Null
    assert e.value.number == 94
    assert str(e.value) == f"error 94: {e.value.description}"
    with pytest.raises(glimra.AutomationError) as e:
        t.sSendAgentImage = glimra.Null
    assert e.value.number == 94


def test_an_unknown_member_names_the_nearest_and_is_an_attribute_error(t):
    with pytest.raises(glimra.MemberNotFound) as e:
        t.ReadIny("a", "b", "c")
    assert isinstance(e.value, AttributeError) and isinstance(e.value, glimra.AutomationError)
    assert e.value.number == 438 and "ReadIni" in str(e.value)
    with pytest.raises(glimra.MemberNotFound, match="sDevMode"):
        t.sDevMod = "1"
    assert not hasattr(t, "NoSuchThing")
    assert getattr(t, "NoSuchThing", 5) == 5


def test_bad_input_raises_a_clear_python_error(t, tmp_path):
    with pytest.raises(glimra.AutomationError) as e:
        t.ReadIni("only one")
    assert e.value.number == 450
    with pytest.raises(glimra.AutomationError) as e:
        t.CompareFiles(__file__, __file__, "abc")  # an Int16 parameter
    assert e.value.number == 13
    for bad in ([1, 2], {"a": 1}, object(), b"bytes", datetime.date(2024, 1, 1)):
        with pytest.raises(TypeError, match="cannot be passed"):
            t.ReadIni(bad, "k", "p")
    with pytest.raises(TypeError):
        t.ReadIni("a", "b", sNoSuch="c")
    with pytest.raises(TypeError):
        t.sSendAgentImage = [1]
    keep = t.ReadIni
    t.release()
    with pytest.raises(ValueError, match="released"):
        keep("a", "b", "c")
    with pytest.raises(ValueError, match="released"):
        t.sDevMode
    with pytest.raises(ValueError, match="released"):
        t.GetComputerName()
    t.release()  # twice is harmless
    assert "released" in repr(t)


def test_a_ten_megabyte_string_passes_through(t):
    big = "x" * (10 * 1024 * 1024) + "end"
    t.sSendAgentImage = big
    assert t.sSendAgentImage == big


def test_transaction_stops_also_when_the_block_raises(t, receiver):
    t.InitialiseAgent("sZelmorServiceURL", receiver.url)
    before = len(receiver.requests())
    with t.transaction("Py context ok") as same:
        assert same is t
    with pytest.raises(KeyError):
        with t.transaction("Py context raises"):
            raise KeyError("boom")
    # Each stopped and uploaded; the one that raised is also reported failed.
    sent = receiver.requests()[before:]
    assert [r["path"].rsplit("/", 1)[-1] for r in sent] == ["save.php", "save.php", "saveComment.php"]
    assert dict(sent[2]["pairs"])["RESULT"] == "1"


def test_threads_each_with_an_object_lose_no_response(receiver):
    setup = glimra.GlimraTest()
    setup.InitialiseAgent("sZelmorServiceURL", receiver.url)
    setup.release()
    before = len(receiver.requests())
    answers, errors = [], []

    def worker(n):
        try:
            with glimra.GlimraTest() as obj:
                for i in range(50):
                    with obj.transaction(f"Thread {n} step {i % 5}"):
                        assert obj.GetComputerName() == "PC7"
                    answers.append((n, i))
        except Exception as e:  # reported below, with the thread's number
            errors.append((n, repr(e)))

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(8)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert errors == []
    assert len(answers) == 400
    assert len(receiver.requests()) - before == 400


def test_go_sleep_leaves_other_threads_running():
    sleeper, other = glimra.GlimraTest(), glimra.GlimraTest()
    done = {}

    def sleep():
        sleeper.GoSleep(2)
        done["sleep"] = time.monotonic()

    th = threading.Thread(target=sleep)
    start = time.monotonic()
    th.start()
    calls = 0
    while calls < 200:
        other.GetComputerName()
        calls += 1
    done["calls"] = time.monotonic()
    th.join()
    assert done["calls"] < done["sleep"]
    assert done["sleep"] - start >= 1.9


_INTERRUPTED_CHILD = r'''
import sys
import glimra

t = glimra.GlimraTest()
calls = {
    "GoSleep": lambda: t.GoSleep(30),
    "WaitForFile": lambda: t.WaitForFile(sys.argv[1], "never.txt", 1, 30),
}
for name, call in calls.items():
    try:
        print("pausing in", name, flush=True)
        call()
        print("not interrupted", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
# The object works on after each interruption.
t.GoSleep(0)
print("computer", t.GetComputerName(), flush=True)
print("pausing in GoSleep", flush=True)
t.GoSleep(30)  # not caught: the interpreter ends with the traceback
print("not interrupted", flush=True)
'''


def test_ctrl_c_ends_a_long_pause_at_once_and_the_object_stays_usable(session_env, tmp_path):
    import queue
    import signal
    import subprocess
    import sys
    child = subprocess.Popen([sys.executable, "-c", _INTERRUPTED_CHILD, str(tmp_path)], env=session_env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = queue.Queue()
    reader = threading.Thread(target=lambda: [lines.put(line) for line in child.stdout], daemon=True)
    reader.start()

    def next_line():
        # Each pause is 30 s; 10 s is a guard against a hang, not a measure of speed.
        try:
            return lines.get(timeout=10)
        except queue.Empty:
            return None

    try:
        for name in ("GoSleep", "WaitForFile"):
            assert next_line() == f"pausing in {name}\n"
            time.sleep(0.5)  # well inside the pause
            child.send_signal(signal.SIGINT)
            assert next_line() == "interrupted\n", name
        assert (next_line() or "").startswith("computer ")
        assert next_line() == "pausing in GoSleep\n"
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        child.wait(timeout=10)
        err = child.stderr.read()
    finally:
        child.kill()
        child.wait()
        reader.join(10)
    assert child.returncode != 0
    assert "Traceback" in err and "KeyboardInterrupt" in err, err


def test_a_daemon_thread_pausing_in_a_call_lets_the_interpreter_exit(session_env):
    import subprocess
    import sys
    script = (
        "import threading, time, glimra\n"
        "t = glimra.GlimraTest()\n"
        "threading.Thread(target=lambda: t.GoSleep(30), daemon=True).start()\n"
        "time.sleep(0.5)\n"
        "print('leaving', flush=True)\n"
    )
    # 10 s guards against a hang: the pause is 30 s.
    done = subprocess.run([sys.executable, "-c", script], env=session_env, capture_output=True, text=True,
                          timeout=10)
    assert (done.returncode, done.stdout) == (0, "leaving\n"), done.stderr
