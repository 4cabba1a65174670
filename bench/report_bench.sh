#!/usr/bin/env bash
# `glimra report` over a results database of 1,000,000 log rows (20 suites,
# 200 tests, 5,000 daily runs, 2% failed) and `glimra import-junit` of one
# file of 100,000 test cases, both on SQLite in a scratch profile, generated
# here with the sqlite3 tool: wall time, CPU time and peak memory of the whole
# process, median of 3 runs (the import once per fresh database).
#   bench/report_bench.sh [BUILD_DIR] [ROWS] [CASES]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
ROWS="${2:-1000000}"
CASES="${3:-100000}"
SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT
export USERPROFILE="$SCRATCH/profile" GLIMRA_CLASS_REGISTRY="$SCRATCH/classes.ini"
mkdir -p "$USERPROFILE/zelmor"
GLIMRA="$BUILD/bin/glimra"
"$GLIMRA" register >/dev/null
DB="$SCRATCH/results.db"
"$GLIMRA" init-db "sqlite:$DB" >/dev/null
RUNS=$(( ROWS / 200 ))
sqlite3 "$DB" <<SQL
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $RUNS)
INSERT INTO MQC_SUITE (TESTRUNID, TESTRUNNAME, MQ_BUILD, MQ_DATE, MQ_ACTIVE, TYPE, CONFIGID, AGENT,
                       RESULT, RESNUM)
SELECT i, 'suite' || (i % 20), 'B' || (i / 20), date('now', '-' || (($RUNS - i) / 20) || ' days'),
       1, 1, 1, 'AGENT' || (i % 5), CASE WHEN i % 3 = 0 THEN 'FAIL' ELSE 'PASS' END, 1
FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $ROWS - 1)
INSERT INTO SYS_REGLOG (LOGDATE, LOGTIME, COMPNAME, SCRIPTNAME, LOG, USERNAME, RESULT, APPBUILD,
                        ENV, RUNNUM, TESTCASE, ACTIVE, RUNREGID, CONFIGID, ATTID, LOGTYPE)
SELECT date('now'), datetime('now'), 'AGENT1', 'module.Class::test_' || (i % 200),
       CASE WHEN i % 50 = 7 THEN '1 - assertion failed in step ' || (i % 13) ELSE '' END,
       'bench', CASE WHEN i % 50 = 7 THEN 'FAIL' ELSE 'PASS' END, 'B1', 'QA', 'suite' || ((i / 200 + 1) % 20),
       0, 1, i / 200 + 1, 1, 0, 0
FROM n;
COMMIT;
SQL
echo "results database: $ROWS log rows in $RUNS runs, $(du -h "$DB" | cut -f1)"
cd "$SCRATCH"
echo "glimra report:            $(python3 "$ROOT/bench/measure.py" 3 "$GLIMRA" report --db "sqlite:$DB" --out "$SCRATCH/r.html") (wall_ms cpu_ms peak_kb)"
echo "glimra report --since 7d: $(python3 "$ROOT/bench/measure.py" 3 "$GLIMRA" report --db "sqlite:$DB" --since 7d --out "$SCRATCH/r.html")"
echo "goal: 3000 ms and 100 MB (102400 kB)"

python3 - "$SCRATCH/big.xml" "$CASES" <<'PY'
import sys
path, cases = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<testsuites>\n')
    for s in range(10):
        f.write(f'<testsuite name="suite{s}" tests="{cases // 10}">\n')
        for t in range(cases // 10):
            body = f'<failure message="expected {t} got {t + 1}">trace</failure>' if t % 20 == 3 else ''
            f.write(f'<testcase classname="pkg.mod{s}.Class{t % 50}" name="test_{t}" time="0.01">{body}</testcase>\n')
        f.write('</testsuite>\n')
    f.write('</testsuites>\n')
PY
echo "JUnit file: $CASES test cases, $(du -h "$SCRATCH/big.xml" | cut -f1)"
IMPORT_DB="$SCRATCH/import.db"
for i in 1 2 3; do
  rm -f "$IMPORT_DB"*
  "$GLIMRA" init-db "sqlite:$IMPORT_DB" >/dev/null
  python3 "$ROOT/bench/measure.py" 1 "$GLIMRA" import-junit "$SCRATCH/big.xml" --build B9 --db "sqlite:$IMPORT_DB"
done | sort -n | sed -n 2p | sed 's/^/glimra import-junit (median of 3): /'
echo "rows: $(sqlite3 "$IMPORT_DB" 'SELECT COUNT(*) FROM SYS_REGLOG')"
echo "goal: 5000 ms"
