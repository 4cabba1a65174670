"""glimra: the GlimraTest automation object from Python, late-bound.

    import glimra
    t = glimra.GlimraTest()          # same as glimra.create("MarlQuistZelmorAPI.GlimraTest")
    t.sDevMode                       # read a property
    t.sDevMode = "0"                 # assign it
    t.ReadIni("setting", "sDevMode", path)
    where = glimra.Ref("/tmp/in/")   # a by-reference argument the call may change
    t.DownloadFile(url, where); where.value
    t.CheckRegKeyExists(r"Software\\X", glimra.Missing, "v")

Member names match without regard to case; dir(t) lists them and
help(t.ReadIni) shows a member's parameters, defaults and result type.
Arguments are positional; keywords name parameters as the member table does.

Values, both ways:

    Python                 runtime
    ---------------------  ------------------------------------------
    str                    String
    bool                   Bool
    int                    Int32 when it fits, else Double
    float                  Double
    datetime.datetime      Date (local wall time, to the millisecond)
    None                   Null (as an argument)
    glimra.Null            Null (results: a Null result is glimra.Null)
    glimra.Missing         an omitted optional argument
    glimra.Ref(v)          v, by reference: the call may change .value
    None (result)          Empty
    int (result)           Int16 and Int32

Any other type (a list, a dict) raises TypeError. A run-time error of a member
raises AutomationError (.number, .description; str() is "error 53: File not
found"); an unknown member raises MemberNotFound, which is also an
AttributeError and names the nearest members.

Calls release the GIL: a GoSleep in one thread does not stop the others. Use
one object from one thread at a time (calls on a shared object wait for each
other); objects in different threads are independent. t.release() ends an
object early; using it again raises ValueError.
"""
from __future__ import annotations

import contextlib
import datetime
import os

from . import _glimra

__all__ = ["AutomationError", "MemberNotFound", "Ref", "Missing", "Null", "GlimraTest",
           "create", "PROG_ID"]

PROG_ID: str = _glimra.PROG_ID


class AutomationError(Exception):
    """A run-time error of the automation interface: a number and a description."""

    def __init__(self, number: int, description: str):
        super().__init__(number, description)
        self.number = number
        self.description = description

    def __str__(self) -> str:
        return f"error {self.number}: {self.description}"


class MemberNotFound(AutomationError, AttributeError):
    """Error 438: the object has no member of that name (the message names the nearest)."""


class Ref:
    """An argument passed by reference: after the call, .value holds what the member left."""

    __slots__ = ("value",)

    def __init__(self, value=None):
        self.value = value

    def __repr__(self) -> str:
        return f"glimra.Ref({self.value!r})"


class _Sentinel:
    __slots__ = ("_name",)

    def __init__(self, name: str):
        self._name = name

    def __repr__(self) -> str:
        return f"glimra.{self._name}"

    def __reduce__(self):
        return self._name

    def __bool__(self) -> bool:
        return False


Missing = _Sentinel("Missing")
"""An omitted optional argument: the member uses its default."""
Null = _Sentinel("Null")
"""A Null value: what a member returns when it has no valid data."""

_glimra._setup(AutomationError, MemberNotFound, Ref, Missing, Null)


class _Object(_glimra.Object):
    """An automation object created by ProgID; members are reached by name."""

    def release(self) -> None:
        """Ends the object now rather than when Python drops it."""
        self._release()

    def __enter__(self):
        return self

    def __exit__(self, *exc) -> None:
        self._release()

    @contextlib.contextmanager
    def transaction(self, name: str, screenshot=False, picture=None):
        """Times a monitoring transaction: Start_Synthetic on entry, Stop_Synthetic on exit.

        screenshot: False, True (a picture with every stop) or "on-failure" (only
        when the block raises). picture: PNG bytes, a path, or a callable returning
        either (e.g. Selenium's driver.get_screenshot_as_png), used instead of a
        capture of the screen.

        A block that raises is stopped and reported failed: SavePerfLog with the
        exception's first line and the failing verdict, with its picture when one
        is asked for; the exception then propagates unchanged, also when the
        report itself fails (a note on the exception tells why)."""
        if not (screenshot is True or screenshot is False or
                (isinstance(screenshot, str) and screenshot == "on-failure")):
            raise ValueError(f"screenshot must be True, False or 'on-failure', not {screenshot!r}")
        self._invoke("Start_Synthetic", name)
        try:
            yield self
        except Exception as error:
            try:
                self._report_failed(name, screenshot is not False, picture, error)
            except Exception as report_error:  # the block's exception is the one that matters
                if hasattr(error, "add_note"):
                    error.add_note(f"glimra: transaction {name!r} was not reported failed: "
                                   f"{_first_line(report_error)}")
            raise
        except BaseException:
            # An interruption (Ctrl-C, exit) is no verdict on the transaction.
            self._invoke("Stop_Synthetic", name, 0)
            raise
        if screenshot is True and picture is not None:
            self._invoke("Stop_Synthetic", name, 0)
            # Evidence of a step that went well: one that cannot be had is no failure.
            with contextlib.suppress(Exception):
                _place_picture(self, picture)
        else:
            self._invoke("Stop_Synthetic", name, 1 if screenshot is True else 0)

    def _report_failed(self, name: str, with_picture: bool, picture, error: BaseException) -> None:
        # The screen is captured by the stop itself, at the moment of the stop;
        # a given picture goes where that capture would have been saved.
        stopped = self._invoke("Stop_Synthetic", name, 1 if with_picture and picture is None else 0)
        if stopped != "OK":
            # Nothing was uploaded: a comment now would land on the transaction before.
            raise AutomationError(0, f"Stop_Synthetic answered {stopped!r}")
        note = ""
        sent = False
        if with_picture:
            try:
                sent, note = _place_picture(self, picture)
            except Exception as picture_error:  # the verdict goes out without its picture
                note = f"no picture: {_first_line(picture_error)}"
        comment = _first_line(error) + (f" ({note})" if note else "")
        self._invoke("SavePerfLog", comment, _FAILED, 1 if sent else 0)

    def __repr__(self) -> str:
        state = " released" if self._released else ""
        return f"<glimra {self._class_name} ({self._prog_id}){state}>"


# The verdict the service reads as a failed transaction ("1").
_FAILED = "FAIL"
# The service takes the comment in the query of a request: one line, kept short.
_COMMENT_LIMIT = 400


def _first_line(error: BaseException) -> str:
    """`Type: first line of the message`, as a log line shows an exception."""
    lines = str(error).strip().splitlines()
    text = f"{type(error).__name__}: {lines[0].strip()}" if lines else type(error).__name__
    return text[:_COMMENT_LIMIT]


def _place_picture(obj: "_Object", picture) -> tuple:
    """Puts the transaction's picture at <screenshot folder><serial>.png, where
    the upload of SavePerfLog(..., 1) takes it from. Returns (there, note):
    whether a picture lies there to send, and what the comment says when not."""
    from . import _results
    folder = _results.call("screenshot_folder")["folder"]
    target = os.path.join(folder, f"{obj._invoke('sSERIAL_ID')}.png")
    if picture is not None:
        try:
            _write_picture(picture, target)
        except Exception as error:
            return False, f"no picture: {_first_line(error)}"
    elif not os.path.exists(target):
        return False, "no picture: the screen could not be captured"
    try:
        seen = _results.call("picture", path=target)
    except Exception as error:
        seen = {"ok": False, "description": str(error)}
    if seen.get("ok") and not seen.get("blank"):
        return True, ""
    with contextlib.suppress(OSError):
        os.unlink(target)
    if seen.get("ok"):
        return False, _results.BLANK_NOTE
    return False, "no picture: " + (seen.get("description") or "not a PNG picture")


def _write_picture(picture, target: str) -> None:
    """Writes a picture given as PNG bytes, a path, or a callable returning
    either (the caller's file stays where it is) to `target`."""
    value = picture() if callable(picture) else picture
    if isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
    elif isinstance(value, (str, os.PathLike)):
        with open(value, "rb") as f:
            data = f.read()
    else:
        raise TypeError(f"a picture is PNG bytes or a path, not {type(value).__name__}")
    # Written aside and renamed: the upload never reads half a picture.
    partial = target + ".part"
    with open(partial, "wb") as f:
        f.write(data)
    os.replace(partial, target)


class GlimraTest(_Object):
    """The GlimraTest object (created by PROG_ID)."""

    def __init__(self):
        super().__init__(PROG_ID)


def create(prog_id: str) -> _Object:
    """A new object of the class registered under `prog_id`."""
    return _Object(prog_id)
