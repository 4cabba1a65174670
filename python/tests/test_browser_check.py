"""examples/browser_check run as a user runs it, headless and under Xvfb,
against the receiver: each step a transaction, the failed step reported failed
with the browser's own picture, and the check's exception still raised."""
import base64
import sqlite3
import struct
import subprocess
import sys
import time
import zlib

import pytest

from conftest import SOURCE, glimra_cli, host_env

CHECK = SOURCE / "examples" / "browser_check" / "browser_check.py"
STEPS = ["Open shop", "Log in", "Search", "Check out"]
PREFIX = "data:image/png;base64,"


def png_rows(png: bytes):
    """The pixel rows of an 8-bit, non-interlaced PNG, filters undone."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        body = png[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and interlace == 0
            step = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, previous = zlib.decompress(idat), width * step, [], bytearray(width * step)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, row = line[0], bytearray(line[1:])
        for i in range(stride):
            a = row[i - step] if i >= step else 0
            b, c = previous[i], previous[i - step] if i >= step else 0
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            predictor = [0, a, b, (a + b) // 2, a if pa <= pb and pa <= pc else b if pb <= pc else c][kind]
            row[i] = (row[i] + predictor) & 0xFF
        rows.append(bytes(row))
        previous = row
    return rows, step


def colours(png: bytes) -> set:
    rows, step = png_rows(png)
    return {row[i:i + step] for row in rows for i in range(0, len(row), step)}


def service_records(profile, ids):
    """The service's records of the serials to come, which SavePerfLog(..., 1)
    needs to find before it uploads a transaction's picture."""
    with sqlite3.connect(profile / "zelmor" / "results.db") as db:
        db.executemany("INSERT INTO MQP_LOG (ID, RESULT, TYPE, AGENT, exported) VALUES (?, 'FAIL', 0, 'PC7', 0)",
                       [(i,) for i in ids])


def run_check(tmp_path, receiver, display, *options):
    env = host_env(tmp_path)
    env.pop("DISPLAY", None)
    if "--headful" in options:
        env["DISPLAY"] = display
    glimra_cli(env, "init-db")
    now = int(time.time())
    service_records(tmp_path / "profile", range(now - 5, now + 600))
    before = len(receiver.requests())
    run = subprocess.run([sys.executable, str(CHECK), receiver.url, *options], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300)
    sent = [(r["path"].rsplit("/", 1)[-1], dict(r["pairs"])) for r in receiver.requests()[before:]]
    return run, sent


@pytest.mark.parametrize("mode", [(), ("--headful",)], ids=["headless", "xvfb"])
def test_a_failed_step_arrives_failed_with_the_browsers_picture(tmp_path, receiver, display, mode):
    run, sent = run_check(tmp_path, receiver, display, "--fail-checkout", *mode)
    assert run.returncode != 0 and "all steps passed" not in run.stdout
    assert "selenium.common.exceptions.TimeoutException" in run.stderr  # raised as it was

    uploads = [pairs for path, pairs in sent if path == "save.php"]
    assert [u["COUNTERNAME"] for u in uploads] == STEPS
    checkout = uploads[-1]["PID"]
    comments = [pairs for path, pairs in sent if path == "saveComment.php"]
    assert len(comments) == 1
    assert comments[0]["PID"] == checkout and comments[0]["RESULT"] == "1"
    assert comments[0]["COMMENT"].startswith("TimeoutException: Message:")

    pieces = sorted((int(p["SEQNUM"]), p["MEDIA"]) for path, p in sent if "SEQNUM" in p and p["PID"] == checkout)
    assert pieces and [n for n, _ in pieces] == list(range(len(pieces)))
    media = "".join(piece for _, piece in pieces)
    assert media.startswith(PREFIX)
    png = base64.b64decode(media[len(PREFIX):])
    assert len(colours(png)) > 10  # the shop's page, not a blank frame


def test_all_green_sends_four_transactions_and_no_verdict(tmp_path, receiver, display):
    run, sent = run_check(tmp_path, receiver, display)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "all steps passed"
    assert [pairs["COUNTERNAME"] for path, pairs in sent if path == "save.php"] == STEPS
    assert [path for path, _ in sent if path != "save.php"] == []
