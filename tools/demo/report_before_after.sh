#!/usr/bin/env bash
# Makes docs/pictures/report-before.png and report-after.png: one database of
# pytest runs written with the test detail (a web suite whose newest run has
# 3 failures and an error among 240 tests, in two invocations, one of them
# interrupted; an API suite) and a day of journal, reported by an older
# `glimra` (before) and by this build's (after), each page shot by headless
# Chromium with the network off, as a reader's first screen.
#   tools/demo/report_before_after.sh OLD_BUILD_DIR [BUILD_DIR] [OUT_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
OLD="$(cd "$1" && pwd)"
BUILD="$(cd "${2:-$ROOT/build}" && pwd)"
OUT="${3:-$ROOT/docs/pictures}"
SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT
export COMPUTERNAME=agent-7
mkdir -p "$OUT"

# One profile per build, each with its own class registry, the same files in both.
profile() {  # BUILD NAME
  export USERPROFILE="$SCRATCH/$2/profile" GLIMRA_CLASS_REGISTRY="$SCRATCH/$2/classes.ini"
  mkdir -p "$USERPROFILE/zelmor"
  "$1/bin/glimra" register >/dev/null
}

profile "$BUILD" after
"$BUILD/bin/glimra" init-db >/dev/null
DB="$USERPROFILE/zelmor/results.db"
python3 - "$DB" <<'PY'
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
day = "date('now', 'localtime')"
def run(run_id, suite, build, tests, failures, invocations):
    con.execute(f"INSERT INTO MQC_SUITE (TESTRUNID, TESTRUNNAME, MQ_BUILD, MQ_DATE, AGENT, RESULT) "
                f"VALUES (?, ?, ?, {day}, 'agent-7', ?)", (run_id, suite, build, "FAIL" if failures else "PASS"))
    for inv, (host, state, detail) in invocations.items():
        con.execute("INSERT INTO GLIMRA_INVOCATION (ID, RUNREGID, TOOL, HOST, STARTED, ENDED, STATE, DETAIL) "
                    "VALUES (?, ?, 'pytest 7.2.1', ?, datetime('now', 'localtime', '-2 hours'), "
                    "datetime('now', 'localtime', '-1 hours'), ?, ?)", (inv, run_id, host, state, detail))
    for i, (script, result, outcome, message, traceback, duration, case, inv) in enumerate(tests(failures)):
        regid = con.execute("INSERT INTO SYS_REGLOG (LOGDATE, LOGTIME, SCRIPTNAME, LOG, RESULT, TESTCASE, RUNREGID, "
                            f"LOGTYPE, RUNNUM) VALUES ({day}, datetime('now', 'localtime', '-2 hours', ? || ' seconds'), "
                            "?, ?, ?, ?, ?, 0, ?)",
                            (str(i * 3), script, message.split("\n")[0], result, 400000 + i, run_id, suite)).lastrowid
        con.execute("INSERT INTO GLIMRA_RESULT_DETAIL (REGID, OUTCOME, DURATION, CASENUM, MESSAGE, TRACEBACK, "
                    "INVOCATION) VALUES (?, ?, ?, ?, ?, ?, ?)", (regid, outcome, duration, case, message, traceback, inv))

def web(failures):
    rows = [(f"tests/test_catalogue.py::test_item_page[{i:03d}]", "PASS", "passed", "", "", 0.05 + (i % 13) / 40, None, "w1")
            for i in range(230)]
    tb = ('Traceback (most recent call last):\n  File "tests/test_checkout.py", line 41, in test_pay\n'
          '    assert response.status == 200\nAssertionError: assert 503 == 200')
    if failures:
        rows += [("tests/test_checkout.py::test_pay[visa]", "FAIL", "failed", "AssertionError: assert 503 == 200", tb, 4.2, 1201, "w1"),
                 ("tests/test_checkout.py::test_pay[paypal]", "FAIL", "failed", "AssertionError: assert 503 == 200", tb, 4.0, 1202, "w1"),
                 ("tests/test_cart.py::test_discount", "FAIL", "failed", "AssertionError: 9.99 != 8.99", "…", 0.8, 1310, "w1"),
                 ("tests/test_login.py::test_sso", "FAIL", "error", "fixture 'idp' not found", "…", 0.1, None, "w1"),
                 ("tests/test_search.py::test_filters", "FAIL", "failed", "TimeoutError: page did not load in 30 s", "…", 31.0, 1402, "w2")]
    rows += [("tests/test_legacy.py::test_old_api", "N/A", "skipped", "skipped: retired endpoint", "", 0, None, "w1"),
             ("tests/test_cart.py::test_rounding", "N/A", "xfailed", "known bug 311", "", 0.2, None, "w1")]
    return rows

def api(failures):
    return [(f"tests/api/test_orders.py::test_order[{i:02d}]", "PASS", "passed", "", "", 0.2, None, "a1") for i in range(60)]

run(1, "web-shop", "4.2.0", web, False, {"w0": ("ci-1", "completed", "")})
run(2, "api", "4.2.1", api, False, {"a1": ("ci-2", "completed", "")})
run(3, "web-shop", "4.2.1", web, True, {"w1": ("ci-1", "completed", ""),
                                       "w2": ("ci-3", "interrupted", "KeyboardInterrupt")})
con.commit()
PY
JOURNAL="$USERPROFILE/zelmor/journal.db"
sqlite3 "$JOURNAL" < "$ROOT/schema/journal.sql"
NOW_MS=$(( $(date +%s) * 1000 ))
sqlite3 "$JOURNAL" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1440)
INSERT INTO journal_entry (created_ms, kind, path, pairs, transaction_name, agent, serial, response, state)
SELECT $NOW_MS - i * 60000, 'transaction', '/t?', '[]', CASE i % 2 WHEN 0 THEN 'Login' ELSE 'Search' END,
       'agent-7', i, 0.4 + (i % 2) * 0.6 + (abs(random()) % 300) / 1000.0, 'accepted'
FROM n;
SQL
cp -r "$USERPROFILE/zelmor" "$SCRATCH/files"
profile "$OLD" before
cp "$SCRATCH/files/"* "$USERPROFILE/zelmor/"

shoot() {  # BUILD NAME
  profile "$1" "$2"
  # Relative names, so the page names no folder of this machine.
  (cd "$USERPROFILE/zelmor" && "$1/bin/glimra" report --db sqlite:results.db --journal journal.db \
     --out "$SCRATCH/$2.html" >/dev/null)
  chromium --headless --no-sandbox --disable-gpu --no-first-run --proxy-server=127.0.0.1:9 \
    --host-resolver-rules="MAP * ~NOTFOUND" --window-size=1100,800 --hide-scrollbars \
    --screenshot="$OUT/report-$2.png" "file://$SCRATCH/$2.html" 2>/dev/null
  echo "$OUT/report-$2.png"
}
shoot "$OLD" before
shoot "$BUILD" after
