"""`transaction` against the real class library and the receiver: a block that
raises is reported failed (a comment with the failing verdict) and re-raised;
its picture goes along only when asked for."""
import pathlib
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


def png(width, height, pixel) -> bytes:
    """An RGB PNG whose pixel (x, y) is pixel(x, y)."""
    import struct
    import zlib

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


PAGE = png(32, 24, lambda x, y: (x * 8, y * 10, 128))
BLANK = png(32, 24, lambda x, y: (0, 0, 0))


def a_second_of_its_own():
    """Serials are whole seconds: the next transaction's picture name is not
    one an earlier test left."""
    time.sleep(1.1)


def placed(t) -> pathlib.Path:
    """Where the last stopped transaction's picture goes."""
    from glimra import _results
    return pathlib.Path(_results.call("screenshot_folder")["folder"]) / f"{t.sSERIAL_ID}.png"


@pytest.mark.parametrize("kind", ["bytes", "path", "callable-bytes", "callable-path"])
def test_on_failure_places_the_given_picture_for_the_comment(t, receiver, tmp_path, kind):
    source = tmp_path / "page.png"
    source.write_bytes(PAGE)
    value = PAGE if kind.endswith("bytes") else str(source)
    picture = (lambda: value) if kind.startswith("callable") else value
    before = len(receiver.requests())
    with pytest.raises(AssertionError):
        with t.transaction("Pay", screenshot="on-failure", picture=picture):
            assert False, "no pay button"
    assert placed(t).read_bytes() == PAGE
    comment = sent_since(receiver, before)[-1][1]
    assert comment["RESULT"] == FAILING and comment["COMMENT"] == "AssertionError: no pay button"


def test_on_failure_takes_no_picture_when_the_block_ends_well(t, receiver):
    taken = []
    a_second_of_its_own()
    with t.transaction("Browse", screenshot="on-failure", picture=lambda: taken.append(1) or PAGE):
        pass
    assert taken == [] and not placed(t).exists()


def test_a_blank_picture_is_not_sent_and_the_comment_says_so(t, receiver):
    before = len(receiver.requests())
    a_second_of_its_own()
    with pytest.raises(RuntimeError):
        with t.transaction("Blank", screenshot=True, picture=BLANK):
            raise RuntimeError("page never drew")
    assert not placed(t).exists()
    comment = sent_since(receiver, before)[-1][1]
    assert comment["COMMENT"] == "RuntimeError: page never drew (no picture: the screen was blank)"


def test_a_picture_that_cannot_be_had_still_sends_the_verdict(t, receiver):
    def broken():
        raise ConnectionError("browser gone")
    before = len(receiver.requests())
    with pytest.raises(ValueError):
        with t.transaction("Gone", screenshot="on-failure", picture=broken):
            raise ValueError("step failed")
    comment = sent_since(receiver, before)[-1][1]
    assert comment["RESULT"] == FAILING
    assert comment["COMMENT"] == "ValueError: step failed (no picture: ConnectionError: browser gone)"
