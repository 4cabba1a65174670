#!/usr/bin/env bash
# Builds the five Debian packages, checks them with lintian (no errors),
# installs them with dpkg, and uses them as `nobody` with a new, empty HOME:
# `glimra call sDevMode`, a recording with the default settings, a host built
# with pkg-config, `import glimra`, zelmor-service started as its systemd unit
# starts it (systemd-analyze verifies the unit; systemd itself is not running
# here) with an agent reporting to it. Purges them afterwards, also when a check
# fails, and checks that the purge leaves none of their files or folders
# behind (byte-code compiled by an import as root included).
# Needs root and a machine without glimra installed (CI's throw-away one).
#   deb_test.sh SOURCE_DIR PACKAGE_BUILD_DIR
set -euo pipefail
src="$1"; tree="$2"
. "$src/tests/install/common.sh"

[ "$(id -u)" -eq 0 ] || fail "installing packages needs root"
packages=(zelmor-service python3-glimra glimra-harness glimra-dev glimra)
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed; then
    fail "$p is installed on this machine already; this test would purge it"
  fi
done

work="$(mktemp -d)"
chmod 755 "$work"
installed=0
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  stop_xvfb
  [ "$installed" -eq 1 ] && dpkg -P "${packages[@]}" >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

echo "== building the packages in $tree"
mapfile -t debs < <("$src/packaging/build-debs.sh" "$src" "$tree" "${JOBS:-2}")
[ "${#debs[@]}" -eq 5 ] || fail "wanted five packages, got: ${debs[*]}"
printf '  %s\n' "${debs[@]}"

echo "== lintian"
lintian --fail-on error "${debs[@]}" ||
  fail "lintian reports errors"

echo "== dpkg -i"
installed=1
dpkg -i "${debs[@]}" >/dev/null
dpkg -L "${packages[@]}" | sort -u >"$work/files"

echo "== as nobody, with a new empty HOME"
home="$work/home"; mkdir "$home"; chown nobody "$home"
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups
           env -i "PATH=/usr/bin:/bin" "HOME=$home")
out="$("${as_nobody[@]}" glimra call sDevMode)" || fail "glimra call sDevMode failed: $out"
[ "$out" = 1 ] || fail "glimra call sDevMode said: $out"
out="$("${as_nobody[@]}" glimra --version)"
[ "$out" = "glimra $(dpkg-query -W -f='${Version}' glimra)" ] || fail "glimra --version said: $out"
start_xvfb
record_and_check glimra "$home" "-u nobody -f krvscreen|krvwexavc" "${as_nobody[@]}" "DISPLAY=$DISPLAY"

echo "== a host built with pkg-config against the package"
# shellcheck disable=SC2046  # the flags are words
c++ -std=c++20 "$src/tests/install/consumer.cpp" -o "$work/consumer" \
    $(pkg-config --cflags --libs glimra-automation)
chmod 755 "$work/consumer"
out="$("${as_nobody[@]}" "$work/consumer")" || fail "the consumer failed: $out"
[ "$out" = "$(printf 'sDevMode=1\nprofile=%s' "${home^^}")" ] || fail "the consumer said: $out"

echo "== the Python module"
out="$("${as_nobody[@]}" /usr/bin/python3 -c 'import glimra; print(glimra.GlimraTest().sDevMode)')" ||
  fail "import glimra failed: $out"
[ "$out" = 1 ] || fail "glimra.GlimraTest().sDevMode said: $out"
# As root the interpreter may write byte-code beside the package; the purge must take it too.
/usr/bin/python3 -c 'import glimra, glimra.pytest_plugin' || fail "import glimra as root failed"

echo "== zelmor-service: its unit, its settings, run as the unit runs it"
unit=/lib/systemd/system/zelmor-service.service
conf=/etc/zelmor-service/zelmor-service.conf
# The manual page is checked apart: man itself may not be installed.
systemd-analyze verify --man=no "$unit" || fail "systemd-analyze verify $unit"
for key in DynamicUser=yes StateDirectory=zelmor-service NoNewPrivileges=yes ProtectSystem=strict \
           PrivateTmp=yes ProtectHome=yes Restart=on-failure; do
  grep -qx "$key" "$unit" || fail "$unit lacks $key"
done
[ -f /usr/share/man/man1/zelmor-service.1.gz ] || fail "no manual page of zelmor-service"
dpkg-query -W -f='${Conffiles}' zelmor-service | grep -q "^ $conf " || fail "$conf is no conffile"
for line in 'listen = "127.0.0.1:8080"' 'db = "/var/lib/zelmor-service/zelmor-service.db"' 'open = false'; do
  grep -qxF "$line" "$conf" || fail "$conf lacks: $line"
done
# The unit's own command lines, with its settings file copied to point at a
# scratch state folder and a free port instead of /var/lib/zelmor-service and 8080.
state="$work/state"; mkdir -m 750 "$state"; chown nobody:nogroup "$state"
sed -e "s|/var/lib/zelmor-service/|$state/|" -e 's|^listen = .*|listen = "127.0.0.1:0"|' "$conf" >"$work/service.conf"
chmod 644 "$work/service.conf"
unit_line() { sed -n "s/^$1=//p" "$unit" | sed "s|$conf|$work/service.conf|"; }
read -r -a pre <<<"$(unit_line ExecStartPre)"
read -r -a start <<<"$(unit_line ExecStart)"
[ "${pre[0]}" = /usr/bin/zelmor-service ] && [ "${start[0]}" = /usr/bin/zelmor-service ] ||
  fail "the unit does not start /usr/bin/zelmor-service: ${pre[*]} / ${start[*]}"
for _ in 1 2; do  # every start runs it: the second finds the tables and changes nothing
  out="$("${as_nobody[@]}" "${pre[@]}")" || fail "ExecStartPre failed: $out"
done
[ "$out" = "upgraded the service's tables in sqlite:$state/zelmor-service.db" ] || fail "ExecStartPre said: $out"
token="$("${as_nobody[@]}" zelmor-service --config "$work/service.conf" token add deb01 2>/dev/null)"
"${as_nobody[@]}" "${start[@]}" >"$work/service.out" 2>&1 &
service_pid=$!
within 20 grep -q '^listening on ' "$work/service.out" || fail "zelmor-service did not start: $(cat "$work/service.out")"
url="$(sed -n 's/^listening on //p' "$work/service.out")"
agent=("${as_nobody[@]}" COMPUTERNAME=deb01 glimra call)
"${agent[@]}" InitialiseAgent sZelmorServiceURL "$url" >/dev/null
"${agent[@]}" InitialiseAgent sZMONToken "$token" >/dev/null
"${agent[@]}" Start_Synthetic "Login page" >/dev/null
out="$("${agent[@]}" Stop_Synthetic "Login page" 0)"
[ "$out" = OK ] || fail "Stop_Synthetic answered: $out"
within 10 grep -q 'save.php 200 kept transaction of DEB01' "$work/service.out" ||
  fail "the service did not keep the transaction: $(cat "$work/service.out")"
kill -TERM "$service_pid"
status=0; wait "$service_pid" || status=$?
service_pid=
[ "$status" -eq 0 ] || fail "zelmor-service ended with $status on SIGTERM"
[ "$(stat -c %U "$state/zelmor-service.db")" = nobody ] || fail "the database is not the service user's"

echo "== dpkg -P leaves nothing behind"
stop_xvfb
dpkg -P "${packages[@]}" >/dev/null
installed=0
left=()
while read -r path; do
  [ -e "$path" ] || continue
  # Folders the system owns stay (/usr, /etc, /usr/lib/<triplet>, ...).
  [ -d "$path" ] && dpkg -S "$path" >/dev/null 2>&1 && continue
  left+=("$path")
done <"$work/files"
[ "${#left[@]}" -eq 0 ] || fail "left behind after purge: ${left[*]}"
echo "deb test passed"
