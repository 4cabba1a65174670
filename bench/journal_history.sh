#!/usr/bin/env bash
# `glimra history` over a journal of 1,000,000 measured transactions
# (20 transactions x 5 agents, 30 days, 3% refused), generated here with the
# sqlite3 tool into a scratch profile: wall time, CPU time and peak memory of
# the whole process, median of 5 runs; then `glimra resend --dry-run` over the
# refused ones.
#   bench/journal_history.sh [BUILD_DIR] [ROWS]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
ROWS="${2:-1000000}"
SCRATCH="$(mktemp -d)"
trap 'rm -rf "$SCRATCH"' EXIT
export USERPROFILE="$SCRATCH/profile" GLIMRA_CLASS_REGISTRY="$SCRATCH/classes.ini"
mkdir -p "$USERPROFILE/zelmor"
"$BUILD/bin/glimra" register >/dev/null
# An empty journal with its tables, made by the library itself.
"$BUILD/bin/glimra" history >/dev/null
JOURNAL="$USERPROFILE/zelmor/journal.db"
[ -f "$JOURNAL" ] || sqlite3 "$JOURNAL" < "$ROOT/schema/journal.sql"
NOW_MS=$(( $(date +%s) * 1000 ))
sqlite3 "$JOURNAL" <<SQL
PRAGMA journal_mode=WAL;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $ROWS)
INSERT INTO journal_entry (created_ms, kind, path, pairs, token_source, transaction_name, agent,
                           serial, response, state, attempts)
SELECT $NOW_MS - (i * 2592) , 'transaction', '/wexa/urlsave/save.php?', '[]', 'sZMONToken',
       'tx' || (i % 20), 'AGENT' || (i % 5), CAST(1765000000 + i AS TEXT),
       0.05 + (abs(random()) % 5000) / 1000.0,
       CASE WHEN i % 33 = 0 THEN 'refused' ELSE 'accepted' END, 1
FROM n;
COMMIT;
SQL
echo "journal: $ROWS transactions, $(du -h "$JOURNAL" | cut -f1)"
echo "glimra history (all):   $(python3 "$ROOT/bench/measure.py" 5 "$BUILD/bin/glimra" history) (wall_ms cpu_ms peak_kb)"
echo "glimra history --since 7d: $(python3 "$ROOT/bench/measure.py" 5 "$BUILD/bin/glimra" history --since 7d)"
echo "glimra history tx3:     $(python3 "$ROOT/bench/measure.py" 5 "$BUILD/bin/glimra" history tx3 --csv)"
# What waits (the refused 3%) listed by a dry run, which pages through the
# journal: its memory stays flat however long the queue (exit 3: entries wait).
DRY='"$0" resend --dry-run "$@" >/dev/null; [ $? -eq 3 ]'
echo "glimra resend --dry-run:  $(python3 "$ROOT/bench/measure.py" 5 sh -c "$DRY" "$BUILD/bin/glimra")"
echo "glimra resend --dry-run --json: $(python3 "$ROOT/bench/measure.py" 5 sh -c "$DRY" "$BUILD/bin/glimra" --json)"
echo "goal: 2000 ms and 50 MB (51200 kB)"
