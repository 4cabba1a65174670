#!/usr/bin/env bash
# A throw-away PostgreSQL server for the test suite and the benchmarks.
#
#   pg_test_cluster.sh start STATE_DIR [SERVER_OPTION...]
#       initdb into a fresh temporary folder, start the server on a free port of
#       127.0.0.1 with its Unix socket in that folder, and write STATE_DIR/cluster.env
#       (PGHOST, PGPORT, PGUSER, PGDATABASE of the superuser) for the clients.
#   pg_test_cluster.sh stop STATE_DIR
#       stop that server and remove its folder; does nothing when none runs.
#
# The server refuses to run as root, so a root run hands it to the "postgres" user
# (or "nobody"). The superuser connects over the socket without a password; every
# other role and every TCP connection needs its password (scram-sha-256), so tests
# can check how passwords reach the server.
set -euo pipefail

die() { echo "pg_test_cluster: $*" >&2; exit 1; }

pg_bin() {
  local dir="${PG_BINDIR:-}"
  if [ -z "$dir" ]; then
    dir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
  fi
  [ -x "$dir/initdb" ] || die "no PostgreSQL server found (install the postgresql package)"
  echo "$dir"
}

as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  owner=postgres
  id -u "$owner" >/dev/null 2>&1 || owner=nobody
  as_owner=(runuser -u "$owner" --)
fi

stop() {
  local state="$1/cluster.env"
  [ -f "$state" ] || return 0
  local dir
  dir="$(sed -n 's/^CLUSTER_DIR=//p' "$state")"
  if [ -n "$dir" ] && [ -d "$dir/data" ]; then
    "${as_owner[@]}" "$(pg_bin)/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  # Only ever remove a folder this script made.
  case "$dir" in */glimra-pg.*) rm -rf "$dir" ;; esac
  rm -f "$state"
}

# A port nothing listens on (where ss can tell); a port taken meanwhile makes
# the start fail and the next attempt draw another.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 30000))
    command -v ss >/dev/null || break
    [ -z "$(ss -Htan "sport = :$port" 2>/dev/null)" ] && break
  done
  echo "$port"
}

start() {
  local state_dir="$1"; shift
  mkdir -p "$state_dir"
  stop "$state_dir"  # a cluster left behind by an interrupted run
  local bin dir
  bin="$(pg_bin)"
  dir="$(mktemp -d "${TMPDIR:-/tmp}/glimra-pg.XXXXXX")"
  chmod 0755 "$dir"
  [ ${#as_owner[@]} -gt 0 ] && chown "$owner" "$dir"
  "${as_owner[@]}" "$bin/initdb" -D "$dir/data" -U glimra_admin -E UTF8 --locale=C.UTF-8 \
    --auth=trust >"$dir/initdb.log" 2>&1 \
    || { cat "$dir/initdb.log" >&2; rm -rf "$dir"; die "initdb failed"; }
  # Only the superuser of this throw-away cluster goes without a password.
  printf '%s\n' 'local all glimra_admin trust' 'local all all scram-sha-256' \
    'host all all 127.0.0.1/32 scram-sha-256' | "${as_owner[@]}" tee "$dir/data/pg_hba.conf" >/dev/null
  local port started=0
  for _ in 1 2 3 4 5; do
    port="$(free_port)"
    if "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 start \
         -o "-p $port -k $dir -h 127.0.0.1 -c max_connections=200 $*" >/dev/null 2>&1; then
      started=1
      break
    fi
  done
  [ "$started" = 1 ] || { cat "$dir/server.log" >&2 || true; rm -rf "$dir"; die "server did not start"; }
  printf 'CLUSTER_DIR=%s\nPGHOST=%s\nPGPORT=%s\nPGUSER=glimra_admin\nPGDATABASE=postgres\n' \
    "$dir" "$dir" "$port" >"$state_dir/cluster.env"
  echo "pg_test_cluster: server on port $port, socket in $dir"
}

case "${1:-}" in
  start) [ $# -ge 2 ] || die "usage: $0 start STATE_DIR [SERVER_OPTION...]"; shift; start "$@" ;;
  stop) [ $# -eq 2 ] || die "usage: $0 stop STATE_DIR"; stop "$2" ;;
  *) die "usage: $0 start|stop STATE_DIR" ;;
esac
