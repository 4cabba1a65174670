"""`glimra report` as a reader meets it: the page opened in headless Chromium
with the network shut off, a run of 600 passes and 3 failures written with
the test detail; the failures, with their messages, are on the first screen,
and the first failure's screenshot shows."""
import pathlib
import sqlite3
import struct
import zlib

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

from conftest import glimra_cli, host_env

FAILURES = [
    ("tests/test_shop.py::test_checkout", "assert 503 == 200"),
    ("tests/test_shop.py::test_refund[eur]", "RefundError: amount refused"),
    ("tests/test_shop.py::test_cart", "fixture 'db' not found"),
]


def png(width: int, height: int) -> bytes:
    """A PNG of red and blue stripes."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"".join(b"\xff\0\0" if (x // 8) % 2 else b"\0\0\xff" for x in range(width))
                    for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def fill(db: pathlib.Path, shots: pathlib.Path):
    """One suite run: 600 passes written first, then the 3 failures, the first
    with its screenshot."""
    con = sqlite3.connect(db)
    with con:
        con.execute("INSERT INTO MQC_SUITE (TESTRUNID, TESTRUNNAME, MQ_BUILD, MQ_DATE, AGENT, RESULT) "
                    "VALUES (1, 'web', 'B1', date('now'), 'PC7', 'FAIL')")
        con.execute("INSERT INTO GLIMRA_INVOCATION (ID, RUNREGID, TOOL, HOST, STARTED, ENDED, STATE, TESTS) "
                    "VALUES ('inv-1', 1, 'pytest 7.2.1', 'ci', datetime('now'), datetime('now'), 'completed', 603)")
        rows = [(f"tests/test_many.py::test_pass[{i:03d}]", "PASS", "passed", "", "") for i in range(600)]
        rows += [(name, "FAIL", "error" if "cart" in name else "failed", message, "Traceback ...\n" + message)
                 for name, message in FAILURES]
        for script, result, outcome, message, traceback in rows:
            shot = script == FAILURES[0][0]
            regid = con.execute("INSERT INTO SYS_REGLOG (LOGTIME, SCRIPTNAME, LOG, RESULT, TESTCASE, RUNREGID, "
                                "LOGTYPE) VALUES (datetime('now', 'localtime'), ?, ?, ?, 900001, 1, ?)",
                                (script, message, result, 1 if shot else 0)).lastrowid
            if shot:
                shots.mkdir(parents=True, exist_ok=True)
                (shots / f"{regid}.png").write_bytes(png(320, 200))
            con.execute("INSERT INTO GLIMRA_RESULT_DETAIL (REGID, OUTCOME, DURATION, CASENUM, MESSAGE, TRACEBACK, "
                        "INVOCATION) VALUES (?, ?, 0.5, NULL, ?, ?, 'inv-1')", (regid, outcome, message, traceback))
    con.close()


@pytest.fixture
def browser(tmp_path):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                     "--window-size=1280,900", "--proxy-server=127.0.0.1:9",
                     "--host-resolver-rules=MAP * ~NOTFOUND", f"--user-data-dir={tmp_path / 'chromium'}"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    yield driver
    driver.quit()


def test_the_failures_and_their_messages_are_on_the_first_screen(tmp_path, browser):
    env = host_env(tmp_path / "home")
    glimra_cli(env, "init-db")
    zelmor = pathlib.Path(env["USERPROFILE"]) / "zelmor"
    fill(zelmor / "results.db", zelmor / "validations")
    page = tmp_path / "report.html"
    out = glimra_cli(env, "report", "--out", str(page), "--tests")
    assert out == f"{page}: 1 suite runs, 603 log rows, 3 failed, 0 flaky, 0 transaction/agent pairs\n"

    browser.get(page.as_uri())
    screen = browser.execute_script("return window.innerHeight")
    assert screen > 600
    for name, message in FAILURES:
        row = browser.find_element(By.XPATH, f"//table[@class='tests']//tr[td[1][normalize-space()='{name}']]")
        cells = row.find_elements(By.TAG_NAME, "td")
        assert cells[4].text.startswith(message)
        assert row.is_displayed() and cells[4].is_displayed()
        box = browser.execute_script("return arguments[0].getBoundingClientRect()", row)
        assert 0 <= box["top"] and box["bottom"] <= screen, (name, box, screen)
    # The first failure's screenshot is in the page itself, drawn.
    picture = browser.find_element(
        By.XPATH, f"//table[@class='tests']//tr[td[1][normalize-space()='{FAILURES[0][0]}']]//img")
    assert picture.get_attribute("src").startswith("data:image/png;base64,")
    assert browser.execute_script("return arguments[0].complete && arguments[0].naturalWidth", picture) > 0
    # The passes are on the page, folded away.
    passed = browser.find_element(By.XPATH, "//details[@class='passed']")
    assert passed.get_attribute("open") is None
    assert browser.execute_script("return arguments[0].getBoundingClientRect().height", passed) < 60
