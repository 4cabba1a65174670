"""`transaction` against the real class library and the receiver: a block that
raises is reported failed (a comment with the failing verdict) and re-raised;
its picture goes along only when asked for."""
import pathlib
import sqlite3
import time

import pytest

import glimra

FAILING = "1"  # the service's verdict of a failed transaction


@pytest.fixture
def t(receiver):
    obj = glimra.GlimraTest()
    obj.InitialiseAgent("sZelmorServiceURL", receiver.url)
    yield obj
    obj.release()


def sent_since(receiver, before):
    return [(r["path"].rsplit("/", 1)[-1], dict(r["pairs"])) for r in receiver.requests()[before:]]


def test_a_block_that_raises_is_reported_failed_and_reraised(t, receiver):
    before = len(receiver.requests())
    error = TimeoutError("Message: no element #pay\n  stack line 1\n  stack line 2")
    with pytest.raises(TimeoutError) as raised:
        with t.transaction("Pay"):
            raise error
    assert raised.value is error  # unchanged
    sent = sent_since(receiver, before)
    assert [path for path, _ in sent] == ["save.php", "saveComment.php"]
    upload, comment = sent[0][1], sent[1][1]
    assert comment["RESULT"] == FAILING
    assert comment["COMMENT"] == "TimeoutError: Message: no element #pay"
    assert comment["PID"] == upload["PID"] == t.sSERIAL_ID
    assert comment["COUNTERNAME"].upper() == "PAY"


@pytest.mark.parametrize("screenshot", [False, True, "on-failure"])
def test_a_block_that_ends_well_sends_the_transaction_alone(t, receiver, screenshot):
    before = len(receiver.requests())
    with t.transaction("Browse", screenshot=screenshot) as same:
        assert same is t
    assert [path for path, _ in sent_since(receiver, before)] == ["save.php"]


@pytest.mark.parametrize("screenshot", [None, 0, 1, "always", "On-Failure", "on-failure "])
def test_other_screenshot_values_are_refused_before_the_clock_starts(t, receiver, screenshot):
    before = len(receiver.requests())
    with pytest.raises(ValueError, match="screenshot"):
        with t.transaction("Never", screenshot=screenshot):
            pytest.fail("the block ran")
    assert sent_since(receiver, before) == []


def test_the_block_exception_wins_when_the_report_fails(receiver):
    obj = glimra.GlimraTest()
    obj.InitialiseAgent("sZelmorServiceURL", receiver.url)
    with pytest.raises(KeyError) as raised:
        with obj.transaction("Released"):
            obj.release()  # every later call on it raises
            raise KeyError("boom")
    assert "was not reported failed" in "\n".join(getattr(raised.value, "__notes__", []))


def test_an_interruption_is_stopped_without_a_verdict(t, receiver):
    before = len(receiver.requests())
    with pytest.raises(KeyboardInterrupt):
        with t.transaction("Interrupted", screenshot="on-failure"):
            raise KeyboardInterrupt
    assert [path for path, _ in sent_since(receiver, before)] == ["save.php"]
