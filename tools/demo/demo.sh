#!/usr/bin/env bash
# The main job, end to end on this machine: a monitored transaction with a
# screenshot, its comment, verdict and picture, a test-log entry and a failure
# report, each step a fresh object through `glimra call` as a script would
# make it. The reporting service is zelmor-receiver on 127.0.0.1, the results
# database the embedded SQLite file, the screen Xvfb when there is no display.
#   tools/demo/demo.sh BUILD_DIR
set -euo pipefail

BUILD="$(cd "${1:?usage: demo.sh BUILD_DIR}" && pwd)"
g="$BUILD/bin/glimra"
say() { printf '\n==> %s\n' "$*"; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export USERPROFILE="$work/profile" COMPUTERNAME="demo01"
mkdir -p "$USERPROFILE" "$work/received"
cfg="$USERPROFILE/zelmor/config.ini"

if [ -z "${DISPLAY:-}" ]; then
  say "no display: starting Xvfb for the screenshots"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -1 "$work/display")"
  say "Xvfb on $DISPLAY"
fi

say "the reporting service: zelmor-receiver on a free loopback port"
"$BUILD/bin/zelmor-receiver" --port 0 --log "$work/requests.jsonl" --media-dir "$work/received" \
  >"$work/receiver.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^listening on ' "$work/receiver.out" 2>/dev/null && break; sleep 0.05; done
service="$(sed -n 's/^listening on //p' "$work/receiver.out")"
echo "$service"

say "first object: lays out $USERPROFILE/zelmor with the default settings"
"$g" call sDevMode >/dev/null
"$g" call InitialiseAgent sZelmorServiceURL "$service" >/dev/null
"$g" call --json ReadIni setting sZelmorServiceURL "$cfg"

say "glimra init-db: the embedded results database"
"$g" init-db

name="Login page"
section="LOGIN PAGE-DEMO01"
say "Start_Synthetic \"$name\", about 1.2 s of work, Stop_Synthetic with a screenshot"
"$g" call Start_Synthetic "$name"
sleep 1.2
"$g" call Stop_Synthetic "$name" 1
id="$("$g" call ReadIni "$section" SERIAL_ID "$cfg")"
echo "transaction $id took $("$g" call ReadIni "$section" RESPONSE "$cfg") s; screenshot:"
ls -l "$USERPROFILE/zelmor/validations/$id.png"

say "the service files the transaction in the results database (its import does this)"
sqlite3 "$USERPROFILE/zelmor/results.db" \
  "INSERT INTO MQP_LOG (ID, RESULT, TYPE, AGENT, exported) VALUES ($id, 'FAIL', NULL, 'DEMO01', 0)"

say "SavePerfLog: a comment with its verdict, and the screenshot uploaded in pieces"
"$g" call SavePerfLog "Slow after deploy: 2 retries & a 5% error rate (Grüße)" fail 1

say "UpdateSendLog: a test-log entry"
"$g" call --json UpdateSendLog Payments "Card refund" R5 staging " pass " "refund booked" "" "b42" true

say "a failure report: InitialiseTest, then ErrorManager with a screenshot"
"$g" call InitialiseTest "build 1.0" nightly login.vbs staging 7 >/dev/null
"$g" call ErrorManager 1004 "Object not found" 1 0 0

say "what the reporting service received, one line per request (token shown as ***)"
tail -n +2 "$work/receiver.out"
say "pictures the service put back together"
for f in "$work"/received/*.png; do
  if cmp -s "$f" "$USERPROFILE/zelmor/validations/$(basename "$f")"; then same="identical to the screenshot"; else same="DIFFERS"; fi
  echo "$(basename "$f"): $(stat -c %s "$f") bytes, $same"
done

say "what the results database holds"
sqlite3 -header -column "$USERPROFILE/zelmor/results.db" \
  "SELECT ID, RESULT, TYPE, AGENT, exported FROM MQP_LOG" \
  "SELECT REGID, LOGDATE, SCRIPTNAME, RESULT, APPBUILD, ENV, LOG FROM SYS_REGLOG"

say "the transaction's state entries"
sed -n "/^\[$section\]/,/^\[/p" "$cfg" | sed '$d'

say "the results as people read them: one HTML page, no network needed to open it"
# Written into the build tree, which outlives the demo's scratch folder.
"$g" report --out "$BUILD/demo-report.html"
echo "report: $BUILD/demo-report.html"
