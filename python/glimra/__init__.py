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
    def transaction(self, name: str, screenshot: bool = False):
        """Times a monitoring transaction: Start_Synthetic on entry, Stop_Synthetic on
        exit, also when the block raises (the exception still propagates)."""
        self._invoke("Start_Synthetic", name)
        try:
            yield self
        finally:
            self._invoke("Stop_Synthetic", name, 1 if screenshot else 0)

    def __repr__(self) -> str:
        state = " released" if self._released else ""
        return f"<glimra {self._class_name} ({self._prog_id}){state}>"


class GlimraTest(_Object):
    """The GlimraTest object (created by PROG_ID)."""

    def __init__(self):
        super().__init__(PROG_ID)


def create(prog_id: str) -> _Object:
    """A new object of the class registered under `prog_id`."""
    return _Object(prog_id)
