#!/usr/bin/env bash
# The main job, end to end on this machine: a monitored transaction with a
# screenshot, its comment, verdict and picture, a test-log entry and a failure
# report, each step a fresh object through `glimra call` as a script would
# make it. The reporting service is zelmor-service on 127.0.0.1 with its own
# SQLite file and a token for the demo's agent, the results database the
# embedded SQLite file, the screen Xvfb when there is no display.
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
mkdir -p "$USERPROFILE" "$work/service"
cfg="$USERPROFILE/zelmor/config.ini"

if [ -z "${DISPLAY:-}" ]; then
  say "no display: starting Xvfb for the screenshots"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -1 "$work/display")"
  say "Xvfb on $DISPLAY"
fi

say "the reporting service: zelmor-service on a free loopback port, its tables, a token for DEMO01"
zs=("$BUILD/bin/zelmor-service" --db "$work/service/zelmor-service.db")
"${zs[@]}" init-db
# The token is printed once; the demo keeps it only in the agent's settings.
token="$("${zs[@]}" token add demo01 2>/dev/null)"
"${zs[@]}" --listen 127.0.0.1:0 >"$work/service.out" 2>&1 &
service_pid=$!
pids+=("$service_pid")
for _ in $(seq 100); do grep -q '^listening on ' "$work/service.out" 2>/dev/null && break; sleep 0.05; done
service="$(sed -n 's/^listening on //p' "$work/service.out")"
[ -n "$service" ] || { cat "$work/service.out" >&2; exit 1; }
echo "$service"

say "first object: lays out $USERPROFILE/zelmor with the default settings"
"$g" call sDevMode >/dev/null
"$g" call InitialiseAgent sZelmorServiceURL "$service" >/dev/null
"$g" call InitialiseAgent sZMONToken "$token" >/dev/null
"$g" call InitialiseAgent sZRToken "$token" >/dev/null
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

say "zelmor-service stops (SIGTERM: what is in flight is answered first)"
kill -TERM "$service_pid"
wait "$service_pid" || true
say "what the reporting service logged, one line per request (it never logs a token)"
tail -n +2 "$work/service.out"
say "what it kept, each report once"
sqlite3 -header -column "$work/service/zelmor-service.db" \
  "SELECT agent, identifier, name, response, result FROM service_transactions" \
  "SELECT agent, identifier, name, result, comment FROM service_comments" \
  "SELECT agent, package, test_case, result, comment FROM service_test_log" \
  "SELECT kind, agent, identifier, image, bytes, width, height FROM service_pictures"
say "pictures the service put back together"
sqlite3 -separator ' ' "$work/service/zelmor-service.db" \
    "SELECT kind, identifier, image FROM service_pictures ORDER BY id" |
  while read -r kind identifier image; do
    file="$work/service/$kind-$identifier${image:+-$image}.png"
    sqlite3 "$work/service/zelmor-service.db" "SELECT png_base64 FROM service_pictures WHERE kind = '$kind' \
      AND identifier = '$identifier' AND image = '${image:-}'" | base64 -d >"$file"
    shot="$USERPROFILE/zelmor/validations/$identifier.png"
    if [ ! -f "$shot" ]; then same="(no screenshot of that name to compare with)"
    elif cmp -s "$file" "$shot"; then same="identical to the screenshot"; else same="DIFFERS"; fi
    echo "$kind $identifier${image:+ image $image}: $(stat -c %s "$file") bytes, $same"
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
