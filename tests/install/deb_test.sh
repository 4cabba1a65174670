#!/usr/bin/env bash
# Builds the four Debian packages, checks them with lintian (no errors),
# installs them with dpkg, and uses them as `nobody` with a new, empty HOME:
# `glimra call sDevMode`, a recording with the default settings, a host built
# with pkg-config, `import glimra`. Purges them afterwards, also when a check
# fails, and checks that the purge leaves none of their files or folders
# behind (byte-code compiled by an import as root included).
# Needs root and a machine without glimra installed (CI's throw-away one).
#   deb_test.sh SOURCE_DIR PACKAGE_BUILD_DIR
set -euo pipefail
src="$1"; tree="$2"
. "$src/tests/install/common.sh"

[ "$(id -u)" -eq 0 ] || fail "installing packages needs root"
packages=(python3-glimra glimra-harness glimra-dev glimra)
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q installed; then
    fail "$p is installed on this machine already; this test would purge it"
  fi
done

work="$(mktemp -d)"
chmod 755 "$work"
installed=0
cleanup() {
  stop_xvfb
  [ "$installed" -eq 1 ] && dpkg -P "${packages[@]}" >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

echo "== building the packages in $tree"
mapfile -t debs < <("$src/packaging/build-debs.sh" "$src" "$tree" "${JOBS:-2}")
[ "${#debs[@]}" -eq 4 ] || fail "wanted four packages, got: ${debs[*]}"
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
