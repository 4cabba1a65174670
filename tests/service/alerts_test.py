"""zelmor-service's /metrics and alert rules with the real tools: promtool checks
the exposition and the rules; Prometheus scrapes a running service and
Alertmanager passes the alert of a failing transaction to a webhook, all on
127.0.0.1 in a scratch folder.

Run by ctest (service_alerts) with GLIMRA_BIN_DIR and GLIMRA_SOURCE_DIR set.
"""
import json
import os
import socket
import sqlite3
import subprocess
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, HTTPServer
from pathlib import Path

import pytest

BIN = Path(os.environ["GLIMRA_BIN_DIR"])
RULES = Path(os.environ["GLIMRA_SOURCE_DIR"]) / "packaging/prometheus/zelmor-rules.yml"


def wait_for(what, check, bound=120.0):
    """Polls `check` until it returns something true; the bound only ends a hung test."""
    end = time.monotonic() + bound
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.2)
    pytest.fail(f"gave up waiting for {what}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url):
    with urllib.request.urlopen(url, timeout=10) as answer:
        return answer.status, answer.headers.get("Content-Type"), answer.read().decode()


class Service:
    """zelmor-service on a SQLite file in `folder`, serving on a free port."""

    def __init__(self, folder, *options):
        self.db = folder / "service.db"
        self.program = [str(BIN / "zelmor-service"), "--db", f"sqlite:{self.db}"]
        subprocess.run(self.program + ["init-db"], check=True, capture_output=True)
        self.token = subprocess.run(self.program + ["token", "add", "agent01"], check=True,
                                    capture_output=True, text=True).stdout.strip()
        self.log = open(folder / "service.log", "w+")
        self.process = subprocess.Popen(self.program + ["--listen", "127.0.0.1:0", *options],
                                        stdout=self.log, stderr=subprocess.STDOUT, text=True)
        first = wait_for("the service to listen", lambda: self._first_line())
        assert first.startswith("listening on http://127.0.0.1:"), first
        self.url = first.split(" ")[-1]
        self.address = self.url.removeprefix("http://")

    def _first_line(self):
        self.log.seek(0)
        line = self.log.readline()
        return line.strip() if line.endswith("\n") else None

    def send(self, path, token=True, **fields):
        if token:
            fields["TOKEN"] = self.token
        query = "".join(f"&{k}={urllib.parse.quote(str(v))}" for k, v in fields.items())
        try:
            return get(f"{self.url}{path}?{query}")[2]
        except urllib.error.HTTPError as e:
            return e.read().decode()

    def transaction(self, pid, name, result, response="1.5", agent="agent01"):
        return self.send("/wexa/urlsave/save.php", PID=pid, RESPONSE=response, AGENT=agent,
                         COUNTERNAME=name, RESULT=result)

    def metrics(self):
        status, content_type, text = get(f"{self.url}/metrics")
        assert status == 200
        assert content_type.startswith("text/plain; version=0.0.4")
        return text

    def stop(self):
        self.process.terminate()
        assert self.process.wait(timeout=30) == 0
        self.log.close()


def sample(text, series):
    for line in text.splitlines():
        if line.startswith(series + " "):
            return line[len(series) + 1:]
    return None


@pytest.fixture
def service(tmp_path):
    started = []

    def start(*options):
        started.append(Service(tmp_path, *options))
        return started[-1]

    yield start
    for s in started:
        s.stop()


def test_exposition_counts_first_keeps_and_passes_promtool(service):
    s = service()
    assert s.transaction(1, "Login", 1) == "TRUE"
    assert s.transaction(1, "Login", 1) == "TRUE"  # sent again
    assert s.transaction(2, "Login", 2, response="0.2") == "TRUE"
    assert s.send("/wexa/urlsave/saveComment.php", PID=2, AGENT="agent01", COUNTERNAME="Login",
                  COMMENT="slow", RESULT=1) == "TRUE"
    assert s.send("/qa/add_testlog.php", AGENT="agent01", CASE="login", RESULT=2) == "TRUE"
    assert s.send("/wexa/urlsave/save.php", token=False, PID=3, AGENT="agent01", COUNTERNAME="Login") == "FALSE"
    assert s.send("/wexa/urlsave/save.php", PID="x", AGENT="agent01", COUNTERNAME="Login") == "PID is no number"

    text = s.metrics()
    checked = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True, text=True)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    login = 'agent="AGENT01",result="{}",transaction="Login"'
    expected = {
        "zelmor_transactions_total{%s}" % login.format("fail"): "1",
        "zelmor_transactions_total{%s}" % login.format("pass"): "1",
        "zelmor_transaction_response_seconds_count{%s}" % login.format("pass"): "1",
        "zelmor_comments_total{%s}" % login.format("fail"): "1",
        'zelmor_transaction_recent_failures{agent="AGENT01",transaction="Login"}': "2",
        'zelmor_test_log_entries_total{agent="AGENT01",result="pass"}': "1",
        'zelmor_duplicates_total{kind="transaction"}': "1",
        'zelmor_refusals_total{reason="no_token"}': "1",
        'zelmor_refusals_total{reason="malformed"}': "1",
        "zelmor_metrics_series_refused_total": "0",
    }
    assert {series: sample(text, series) for series in expected} == expected
    seen = float(sample(text, 'zelmor_agent_last_report_timestamp_seconds{agent="AGENT01"}'))
    assert abs(seen - time.time()) < 3600  # Unix seconds, not another clock


def test_reports_beyond_the_cap_are_kept_uncounted(service):
    # The agent's gauge and one counter fill the cap: the next transaction
    # makes no series, and is kept all the same.
    s = service("--metrics-max-series", "2")
    for pid, name in enumerate(["A", "B", "C"]):
        assert s.transaction(pid, name, 0, response="") == "TRUE"
    text = s.metrics()
    assert sample(text, 'zelmor_transactions_total{agent="AGENT01",result="none",transaction="A"}') == "1"
    assert 'transaction="B"' not in text and 'transaction="C"' not in text
    assert sample(text, "zelmor_metrics_series_refused_total") == "2"
    with sqlite3.connect(s.db) as db:
        assert db.execute("SELECT name FROM service_transactions ORDER BY name").fetchall() == [("A",), ("B",), ("C",)]


def test_rules_pass_promtool_check_and_test():
    checked = subprocess.run(["promtool", "check", "rules", str(RULES)], capture_output=True, text=True)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    assert "SUCCESS: 3 rules found" in checked.stdout
    # When each fires and when not, on made-up series.
    tested = subprocess.run(["promtool", "test", "rules", str(Path(__file__).parent / "zelmor-rules-test.yml")],
                            capture_output=True, text=True)
    assert tested.returncode == 0, tested.stdout + tested.stderr


class Webhook(BaseHTTPRequestHandler):
    received = []

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        Webhook.received.append(json.loads(body))
        self.send_response(200)
        self.end_headers()

    def log_message(self, *args):
        pass


def start_tool(folder, name, argv):
    log = open(folder / f"{name}.log", "w")
    return subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, cwd=folder), log


def test_failing_transaction_alert_reaches_the_webhook(service, tmp_path):
    s = service()
    hook = HTTPServer(("127.0.0.1", 0), Webhook)
    threading.Thread(target=hook.serve_forever, daemon=True).start()

    am_port, prom_port = free_port(), free_port()
    am = tmp_path / "alertmanager"
    am.mkdir()
    (am / "alertmanager.yml").write_text(f"""
route:
  receiver: hook
  group_by: [alertname, transaction, agent]
  group_wait: 1s
  group_interval: 1s
receivers:
  - name: hook
    webhook_configs:
      - url: http://127.0.0.1:{hook.server_port}/alerts
""")
    prom = tmp_path / "prometheus"
    prom.mkdir()
    (prom / "prometheus.yml").write_text(f"""
global:
  scrape_interval: 1s
  evaluation_interval: 1s
rule_files: [{RULES}]
alerting:
  alertmanagers:
    - static_configs:
        - targets: ["127.0.0.1:{am_port}"]
scrape_configs:
  - job_name: zelmor
    static_configs:
      - targets: ["{s.address}"]
""")
    tools = []
    try:
        tools.append(start_tool(am, "alertmanager", [
            "prometheus-alertmanager", f"--config.file={am / 'alertmanager.yml'}",
            f"--storage.path={am / 'data'}", f"--web.listen-address=127.0.0.1:{am_port}",
            "--cluster.listen-address="]))
        tools.append(start_tool(prom, "prometheus", [
            "prometheus", f"--config.file={prom / 'prometheus.yml'}", f"--storage.tsdb.path={prom / 'data'}",
            f"--web.listen-address=127.0.0.1:{prom_port}"]))

        # A healthy transaction, and one failing in 3 of its last 5 runs.
        for pid, result in enumerate([2, 2, 1, 2, 2, 1]):
            assert s.transaction(pid, "Search", result) == "TRUE"
        for pid, result in enumerate([2, 2, 1, 1, 1], start=100):
            assert s.transaction(pid, "Checkout", result) == "TRUE"

        def firing():
            for message in Webhook.received:
                for alert in message["alerts"]:
                    if alert["status"] == "firing" and alert["labels"]["alertname"] == "ZelmorTransactionFailing":
                        return alert
            return None

        alert = wait_for("the alert at the webhook", firing)
        assert alert["labels"]["transaction"] == "Checkout"
        assert alert["labels"]["agent"] == "AGENT01"
        assert alert["annotations"]["summary"] == "Checkout on AGENT01 failed in 3 of its last 5 runs"
        # Prometheus scraped the service itself, and the healthy transaction stays quiet.
        query = urllib.parse.quote('ALERTS{alertname="ZelmorTransactionFailing"}')
        result = json.loads(get(f"http://127.0.0.1:{prom_port}/api/v1/query?query={query}")[2])["data"]["result"]
        assert {r["metric"]["transaction"] for r in result} == {"Checkout"}
        query = urllib.parse.quote('up{job="zelmor"}')
        result = json.loads(get(f"http://127.0.0.1:{prom_port}/api/v1/query?query={query}")[2])["data"]["result"]
        assert [r["value"][1] for r in result] == ["1"]
    finally:
        for process, log in tools:
            process.terminate()
            process.wait(timeout=30)
            log.close()
        hook.shutdown()
