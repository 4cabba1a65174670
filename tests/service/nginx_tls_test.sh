#!/usr/bin/env bash
# The TLS front of packaging/nginx/zelmor-service.conf, as shipped but for its
# ports and paths: Debian's nginx with a certificate made here, before
# zelmor-service on a SQLite file. The agent, unchanged, uploads a transaction
# through it: refused by the agent's own certificate check while the
# certificate is not trusted (nothing reaches the service), kept once it is
# (`glimra resend`); nginx's access log holds the request's path but no token.
# The certificate is trusted the way an administrator would add it to the
# system's CA bundle, in a private mount namespace (unshare) of the agent only.
#   nginx_tls_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src="$1"; build="$2"
fail() { echo "FAIL: $*" >&2; exit 1; }
within() {  # within SECONDS COMMAND...: polls until COMMAND succeeds
  local limit=$(( $1 * 10 )); shift
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}

work="$(mktemp -d)"
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

service="$build/bin/zelmor-service"
db="$work/service.db"
"$service" --db "$db" init-db >/dev/null
token="$("$service" --db "$db" token add tls01 2>/dev/null)"
"$service" --db "$db" --listen 127.0.0.1:0 >"$work/service.out" 2>&1 &
pids+=($!)
within 20 grep -q '^listening on ' "$work/service.out" || fail "the service did not start: $(cat "$work/service.out")"
service_port="$(sed -n 's/^listening on http:\/\/127.0.0.1://p' "$work/service.out")"

echo "== a self-signed certificate for 127.0.0.1"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

echo "== nginx with the shipped site, moved to a free port and this folder"
# A free port: bound, read and let go (nginx reports none of its own).
port="$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
sed -e "s|listen 443 ssl;|listen 127.0.0.1:$port ssl;|" -e '/listen \[::\]:443 ssl;/d' \
    -e "s|/etc/ssl/certs/zelmor-service.pem|$work/cert.pem|" \
    -e "s|/etc/ssl/private/zelmor-service.key|$work/key.pem|" \
    -e "s|/var/log/nginx/|$work/|" \
    -e "s|proxy_pass http://127.0.0.1:8080;|proxy_pass http://127.0.0.1:$service_port;|" \
    "$src/packaging/nginx/zelmor-service.conf" >"$work/site.conf"
grep -q "listen 127.0.0.1:$port ssl;" "$work/site.conf" && grep -q "127.0.0.1:$service_port;" "$work/site.conf" ||
  fail "the shipped config no longer has the lines this test moves"
mkdir -m 1777 "$work/tmp"
cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-main.error.log;
events { worker_connections 64; }
http {
    client_body_temp_path $work/tmp/body;
    proxy_temp_path $work/tmp/proxy;
    fastcgi_temp_path $work/tmp/fastcgi;
    uwsgi_temp_path $work/tmp/uwsgi;
    scgi_temp_path $work/tmp/scgi;
    include $work/site.conf;
}
CONF
/usr/sbin/nginx -t -q -e "$work/nginx-main.error.log" -c "$work/nginx.conf" || fail "nginx -t: $(cat "$work/nginx-main.error.log")"
/usr/sbin/nginx -e "$work/nginx-main.error.log" -c "$work/nginx.conf" &
pids+=($!)
listens() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
within 20 listens || fail "nginx does not answer on $port: $(cat "$work/nginx-main.error.log")"

echo "== the agent, pointed at https://127.0.0.1:$port"
profile="$work/profile"; mkdir "$profile"
agent=(env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY
       USERPROFILE="$profile" HOME="$profile" COMPUTERNAME=tls01 "$build/bin/glimra")
# The build tree's class library, registered for this scratch user.
"${agent[@]}" register "$build/lib/glimra/libMQZelmorAPI.so" >/dev/null
"${agent[@]}" call InitialiseAgent sZelmorServiceURL "https://127.0.0.1:$port" >/dev/null
"${agent[@]}" call InitialiseAgent sZMONToken "$token" >/dev/null
kept() { sqlite3 "$db" "SELECT COUNT(*) FROM service_transactions WHERE agent = 'TLS01' AND name = 'Login page'"; }

# Not trusted yet: the agent's certificate check ends the upload; it stays in the journal.
"${agent[@]}" call Start_Synthetic "Login page" >/dev/null
out="$("${agent[@]}" call Stop_Synthetic "Login page" 0)"
[ "$out" = OK ] || fail "Stop_Synthetic answered: $out"
[ "$(kept)" = 0 ] || fail "an agent that does not trust the certificate got through"

# Trusted: the certificate is the CA bundle libcurl reads, for the agent's process alone.
bundle="$(curl-config --ca 2>/dev/null || echo /etc/ssl/certs/ca-certificates.crt)"
trusting() {
  unshare -r -m /bin/sh -c 'mount --bind "$0" "$1" && shift && exec "$@"' "$work/cert.pem" "$bundle" "$@"
}
out="$(trusting "${agent[@]}" resend 2>&1)" || fail "glimra resend through TLS failed: $out"
[ "$(kept)" = 1 ] || fail "the transaction did not reach the service through nginx: $out"
grep -q 'kept transaction of TLS01' "$work/service.out" || fail "the service did not log the transaction"

echo "== nginx logged the request, and no token"
log="$work/zelmor-service.access.log"
grep -q '"POST /wexa/urlsave/save.php HTTP/1.1" 200' "$log" || fail "no upload in the access log: $(cat "$log")"
if grep -qi -e 'TOKEN' -e "$token" -e '?' "$log" "$work"/*.error.log; then
  fail "a query or token is in nginx's logs: $(cat "$log" "$work"/*.error.log)"
fi
echo "nginx TLS test passed"
