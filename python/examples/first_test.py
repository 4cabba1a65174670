"""A first functional test: the test's context once, then one log row per
check in the results database (run `glimra init-db` once before)."""
import os

import glimra

screenshot = 1 if os.environ.get("DISPLAY") else 0


def check(t, case, passed, text):
    """A pass is number 0 with the force flag; a failure any other number."""
    if passed:
        return t.ErrorManager(0, "", 0, 1, case)             # -> 0
    return t.ErrorManager(1004, text, screenshot, "", case)  # -> 1


with glimra.GlimraTest() as t:
    print(t.InitialiseTest("2.0", "checkout", "first_test.py", "staging", 1))  # OK
    print(check(t, 201, 2 * 21 == 42, "basket total wrong"))
    print(check(t, 202, "pay" in "basket", "no pay button"))
