#!/usr/bin/env bash
# Makes the picture of a report in docs/results.md: a scratch profile, three suites of
# ten daily runs imported as JUnit, a journal of three transactions over two
# days, `glimra report`, and headless Chromium's screenshot of the page
# (network off).   tools/demo/report_picture.sh [BUILD_DIR] [OUT_PNG]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
OUT="${2:-$ROOT/docs/report.png}"
SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT
export USERPROFILE="$SCRATCH/profile" GLIMRA_CLASS_REGISTRY="$SCRATCH/classes.ini" COMPUTERNAME=agent-7
mkdir -p "$USERPROFILE/zelmor"
g="$BUILD/bin/glimra"
"$g" register >/dev/null
"$g" init-db >/dev/null
DB="$USERPROFILE/zelmor/results.db"
for run in $(seq 0 9); do
  for suite in Checkout Search Accounts; do
    python3 - "$SCRATCH/run.xml" "$suite" "$run" <<'PY'
import sys
path, suite, run = sys.argv[1], sys.argv[2], int(sys.argv[3])
flaky = "PFPPFPPFPP"
with open(path, "w") as f:
    f.write(f'<testsuite name="{suite}">\n')
    for t in range(50):
        fails = (suite == "Checkout" and t == 7 and flaky[run] == "F") or (suite == "Search" and t == 3 and run > 6)
        body = f'<failure message="step {t}: expected 200, got 503"/>' if fails else ""
        f.write(f'<testcase classname="web.{suite}" name="test_{t:02d}">{body}</testcase>\n')
    f.write("</testsuite>\n")
PY
    "$g" import-junit "$SCRATCH/run.xml" --build "4.2.$run" --env staging >/dev/null
  done
  # Each run on its own day, as a nightly job would have made them.
  sqlite3 "$DB" "UPDATE MQC_SUITE SET MQ_DATE = date('now', '-$((9 - run)) days') WHERE MQ_BUILD = '4.2.$run'"
done
JOURNAL="$USERPROFILE/zelmor/journal.db"
sqlite3 "$JOURNAL" < "$ROOT/schema/journal.sql"
NOW_MS=$(( $(date +%s) * 1000 ))
sqlite3 "$JOURNAL" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2880)
INSERT INTO journal_entry (created_ms, kind, path, pairs, transaction_name, agent, serial, response, state)
SELECT $NOW_MS - i * 60000, 'transaction', '/t?', '[]',
       CASE i % 3 WHEN 0 THEN 'Login' WHEN 1 THEN 'Search' ELSE 'Pay' END, 'agent-' || (i % 2),
       i, 0.4 + (i % 3) * 0.5 + (abs(random()) % 400) / 1000.0 + CASE WHEN (i / 60) % 24 = 9 THEN 0.8 ELSE 0 END,
       CASE WHEN i % 97 = 0 THEN 'refused' ELSE 'accepted' END
FROM n;
SQL
# A relative connection string, so the page names no folder of this machine.
(cd "$USERPROFILE/zelmor" && "$g" report --db sqlite:results.db --out "$SCRATCH/report.html" >/dev/null)
chromium --headless --no-sandbox --disable-gpu --no-first-run --proxy-server=127.0.0.1:9 \
  --host-resolver-rules="MAP * ~NOTFOUND" --window-size=1000,2400 --hide-scrollbars \
  --screenshot="$OUT" "file://$SCRATCH/report.html" 2>/dev/null
echo "$OUT"
