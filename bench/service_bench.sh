#!/usr/bin/env bash
# zelmor-service under wrk: distinct transaction uploads (a Lua script gives
# each request its own PID) posted first to nginx answering a fixed "TRUE"
# (what this machine's loopback and wrk can do at all), then to the service
# on SQLite, then on PostgreSQL (a throw-away server of
# tests/support/pg_test_cluster.sh, fsync on). For each: requests per second,
# the ratio to nginx's, the p99 latency; afterwards the rows kept are counted
# against the requests answered TRUE. Last, the service's resident memory
# with 1,000 idle connections open.
#   bench/service_bench.sh [BUILD_DIR] [SECONDS] [CONNECTIONS]
# To see what limits it: SERVICE_ARGS=--open leaves out the token check,
# PG_OPTIONS="-c synchronous_commit=off" the wait for each commit's flush.
# Goals: SQLite >= 1/5 of nginx's rate, PostgreSQL >= 1/10, p99 < 50 ms,
# RSS < 100 MB at 1,000 open connections.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
SECONDS_EACH="${2:-10}"
CONNECTIONS="${3:-64}"
SERVICE="$BUILD/bin/zelmor-service"
command -v wrk >/dev/null || { echo "service_bench: wrk is missing (apt-get install wrk)" >&2; exit 1; }
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$NGINX" ] || { echo "service_bench: nginx is missing (apt-get install nginx)" >&2; exit 1; }
SCRATCH="$(mktemp -d)"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  "$ROOT/tests/support/pg_test_cluster.sh" stop "$SCRATCH/pg" >/dev/null 2>&1 || true
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

# CPU time in clock ticks of process $1: its own, and with "all" that of its
# children it has reaped too (a PostgreSQL server's ended backends).
cpu_ticks() {
  awk -v all="${2:-}" '{ sub(/.*\) /, ""); t = $12 + $13; if (all != "") t += $14 + $15; print t }' "/proc/$1/stat"
}
TICK="$(getconf CLK_TCK)"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Each wrk thread numbers its requests from its own base: no PID comes twice.
cat >"$SCRATCH/upload.lua" <<'LUA'
local threads, counter = 0, 0
base = 0  -- set per thread by setup()
function setup(thread)
  thread:set("base", threads * 1000000000)
  threads = threads + 1
end
function init(args)
  token = args[1] or ""
  counter = 0
end
function request()
  counter = counter + 1
  local path = "/wexa/urlsave/save.php?&PID=" .. (base + counter) ..
    "&RESPONSE=1.234&AGENT=BENCH01&MQ_STOP=14-12-2026%2010:00:00&LOGDESC=&COUNTERNAME=login" ..
    "&TYPE=1&RESULT=0&THRESHOLD=5&USERPROFILE=bench&VIDEO=&CPU=3&MEM=120&PROCESS=&TOKEN=" .. token
  return wrk.format("POST", path, nil, "")
end
function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("RESULT %d %d %d %.0f\n", summary.requests,
    e.status + e.connect + e.read + e.write + e.timeout, latency:percentile(99), summary.duration))
end
LUA

# "rate p99_ms answered_true"
run_wrk() {
  local url="$1" token="${2:-}"
  wrk -t2 -c"$CONNECTIONS" -d"${SECONDS_EACH}s" --timeout 10s -s "$SCRATCH/upload.lua" "$url" -- "$token" \
    >"$SCRATCH/wrk.out"
  awk '/^RESULT/ { ok = $2 - $3; printf "%.0f %.1f %d\n", ok / ($5 / 1e6), $4 / 1000, ok }' "$SCRATCH/wrk.out"
}

# zelmor-service on the database $1; its pid in SERVICE_PID, its URL in SERVICE_URL.
start_service() {
  local port; port="$(free_port)"
  # shellcheck disable=SC2086
  "$SERVICE" --db "$1" --listen "127.0.0.1:$port" ${SERVICE_ARGS:-} >"$SCRATCH/service.log" 2>"$SCRATCH/service.err" &
  SERVICE_PID=$!
  PIDS+=("$SERVICE_PID")
  for _ in $(seq 500); do grep -q '^listening on' "$SCRATCH/service.log" 2>/dev/null && break; sleep 0.02; done
  SERVICE_URL="http://127.0.0.1:$port"
}
stop_service() { kill -TERM "$SERVICE_PID"; wait "$SERVICE_PID" || true; }

# --- nginx answering TRUE
NGINX_PORT="$(free_port)"
mkdir -p "$SCRATCH/nginx/logs"
cat >"$SCRATCH/nginx/nginx.conf" <<CONF
worker_processes 2;
error_log logs/error.log warn;
pid logs/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path logs/body;
  proxy_temp_path logs/proxy;
  fastcgi_temp_path logs/fastcgi;
  uwsgi_temp_path logs/uwsgi;
  scgi_temp_path logs/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location / { default_type text/plain; return 200 "TRUE"; }
  }
}
CONF
"$NGINX" -p "$SCRATCH/nginx/" -c nginx.conf -g 'daemon off;' 2>"$SCRATCH/nginx/stderr" &
NGINX_PID=$!
PIDS+=("$NGINX_PID")
for _ in $(seq 250); do curl -s "http://127.0.0.1:$NGINX_PORT/" >/dev/null 2>&1 && break; sleep 0.02; done
read -r NGINX_RATE NGINX_P99 NGINX_TOTAL <<<"$(run_wrk "http://127.0.0.1:$NGINX_PORT")"
NGINX_CPU=0
for worker in $(pgrep -P "$NGINX_PID"); do NGINX_CPU=$((NGINX_CPU + $(cpu_ticks "$worker"))); done
kill -QUIT "$NGINX_PID"; wait "$NGINX_PID" || true
echo "nginx, fixed TRUE:      $NGINX_RATE req/s, p99 $NGINX_P99 ms ($CONNECTIONS connections, ${SECONDS_EACH} s, 2 wrk threads)"
awk -v c="$NGINX_CPU" -v n="$NGINX_TOTAL" -v hz="$TICK" 'BEGIN { printf "  CPU per request: nginx %.0f us\n", c * 1e6 / hz / n }'

# --- the service on one database: rate, ratio, p99, rows against answers
bench_service() {
  local label="$1" db="$2" count_sql="$3" goal="$4"
  "$SERVICE" --db "$db" init-db >/dev/null
  local token; token="$("$SERVICE" --db "$db" token add BENCH01 2>/dev/null)"
  start_service "$db"
  local rate p99 accepted db_before=0 db_after=0
  [ -n "${DB_PID:-}" ] && db_before="$(cpu_ticks "$DB_PID" all)"
  read -r rate p99 accepted <<<"$(run_wrk "$SERVICE_URL" "$token")"
  local service_cpu; service_cpu="$(cpu_ticks "$SERVICE_PID")"
  stop_service
  sleep 0.5  # the server reaps the backends of the service's connections
  [ -n "${DB_PID:-}" ] && db_after="$(cpu_ticks "$DB_PID" all)"
  local stored; stored="$(eval "$count_sql")"
  local ratio; ratio="$(awk -v a="$rate" -v b="$NGINX_RATE" 'BEGIN { printf "%.3f", a / b }')"
  echo "zelmor-service, $label: $rate req/s (1/$(awk -v r="$ratio" 'BEGIN { printf "%.1f", 1 / r }') of nginx, goal 1/$goal), p99 $p99 ms (goal 50)"
  # wrk stops with up to one request per connection unanswered that the service may still keep.
  if [ "$stored" -ge "$accepted" ] && [ "$stored" -le $((accepted + CONNECTIONS)) ]; then
    echo "  rows kept: $stored for $accepted answered TRUE (+ at most $CONNECTIONS cut off by wrk's stop): ok"
  else
    echo "  rows kept: $stored for $accepted answered TRUE: MISMATCH"; exit 1
  fi
  awk -v s="$service_cpu" -v d="$((db_after - db_before))" -v n="$accepted" -v hz="$TICK" 'BEGIN {
    printf "  CPU per request: service %.0f us", s * 1e6 / hz / n
    if (d > 0) printf ", database server %.0f us", d * 1e6 / hz / n
    printf "\n" }'
}

bench_service "SQLite" "sqlite:$SCRATCH/service.db" \
  "sqlite3 '$SCRATCH/service.db' 'SELECT COUNT(*) FROM service_transactions'" 5

# shellcheck disable=SC2086
"$ROOT/tests/support/pg_test_cluster.sh" start "$SCRATCH/pg" ${PG_OPTIONS:-} >/dev/null
# shellcheck disable=SC1091
. "$SCRATCH/pg/cluster.env"
export PGHOST PGPORT PGUSER
DB_PID="$(head -n 1 "$CLUSTER_DIR/data/postmaster.pid")"
psql -q -d postgres -c "CREATE DATABASE bench" >/dev/null
bench_service "PostgreSQL" "postgresql:host=$PGHOST port=$PGPORT user=$PGUSER dbname=bench" \
  "psql -At -d bench -c 'SELECT COUNT(*) FROM service_transactions'" 10

# --- memory with 1,000 idle connections
start_service "sqlite:$SCRATCH/service.db"
python3 - "$SERVICE_URL" "$SERVICE_PID" <<'PY'
import resource, socket, sys, time
url, pid = sys.argv[1], sys.argv[2]
host, port = url.split("//")[1].split(":")
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
def rss_kb():
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
before = rss_kb()
sockets = [socket.create_connection((host, int(port))) for _ in range(1000)]
time.sleep(1)  # the service has taken them all
after = rss_kb()
print(f"resident memory: {before / 1024:.1f} MB idle, {after / 1024:.1f} MB with 1000 idle connections open (goal 100 MB)")
for s in sockets:
    s.close()
PY
stop_service
