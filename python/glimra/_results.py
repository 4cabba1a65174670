"""The class library's results entry, for plugins of test frameworks.

    from glimra import _results
    answer = _results.call("record", connection="sqlite:/tmp/r.db", results=[...])

Each call is one JSON request; the answer is a dict. A refusal raises
AutomationError, except a locked database, which comes back as
{"ok": False, "locked": True, "written": k} so the caller can send the rest
again later. Operations: record, finish, capture, picture, screenshot_folder.
"""
from __future__ import annotations

import json

from . import AutomationError, _glimra

BLANK_NOTE = "no picture: the screen was blank"


def call(op: str, **fields) -> dict:
    answer = json.loads(_glimra._results_call(json.dumps(dict(fields, op=op))))
    if not answer.get("ok") and not answer.get("locked"):
        raise AutomationError(int(answer.get("number", 440)), str(answer.get("description", "")))
    return answer
