#!/usr/bin/env bash
# Installs the build tree into a scratch root (DESTDIR, so any configured
# prefix stays inside it) and uses it as a stranger would: a host built with
# find_package(Glimra) and one built with pkg-config each create the object by
# ProgID; the installed glimra answers for a user with no registration of
# their own (the install's system registry serves, `register --system`
# rewrites it, a user's own entry wins over it); a recording with the default
# settings finds the installed recorders and gives a playable video, as one
# from the build tree finds the build's.
#   install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src="$1"; build="$2"
. "$src/tests/install/common.sh"

work="$(mktemp -d)"
cleanup() { stop_xvfb; rm -rf "$work"; }
trap cleanup EXIT

root="$work/root"
DESTDIR="$root" cmake --install "$build" >/dev/null
prefix="$root$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")"
libdir="$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")"
[ -x "$prefix/bin/glimra" ] || fail "no glimra in $prefix/bin"
echo "installed into $prefix"

home="$work/home"; mkdir "$home"
# A user with nothing of their own: no registration, no settings yet.
as_user=(env -i "PATH=/usr/bin:/bin" "HOME=$home")

echo "== consumer with find_package(Glimra 1)"
cmake -S "$src/tests/install" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
out="$("${as_user[@]}" "$work/consumer/consumer")" || fail "the find_package consumer failed: $out"
[ "$out" = "$(printf 'sDevMode=1\nprofile=%s' "${home^^}")" ] || fail "find_package consumer said: $out"

echo "== consumer with pkg-config glimra-automation"
pc_dir="$prefix/$libdir/pkgconfig"
flags="$(PKG_CONFIG_PATH="$pc_dir" PKG_CONFIG_SYSROOT_DIR="$root" \
         pkg-config --cflags --libs glimra-automation)" || fail "pkg-config does not know glimra-automation"
# shellcheck disable=SC2086  # the flags are words
c++ -std=c++20 "$src/tests/install/consumer.cpp" -o "$work/consumer-pc" $flags \
    -Wl,-rpath,"$prefix/$libdir"
out="$("${as_user[@]}" "$work/consumer-pc")" || fail "the pkg-config consumer failed: $out"
[ "$out" = "$(printf 'sDevMode=1\nprofile=%s' "${home^^}")" ] || fail "pkg-config consumer said: $out"

echo "== installed glimra, no user registration"
out="$("${as_user[@]}" "$prefix/bin/glimra" --version)"
[ "$out" = "glimra $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" ] ||
  fail "glimra --version said: $out"
out="$("${as_user[@]}" "$prefix/bin/glimra" call sDevMode)" || fail "glimra call sDevMode failed: $out"
[ "$out" = 1 ] || fail "glimra call sDevMode said: $out"
for property in slocalkrvscreen slocalvideoexe; do
  out="$("${as_user[@]}" "$prefix/bin/glimra" call "$property")"
  case "$out" in
    "$prefix"/*/zelmor/*.exe) [ -x "$out" ] || fail "$property names $out, which is not there" ;;
    *) fail "$property is $out, not a recorder of $prefix" ;;
  esac
done

site="$(sed -n 's/^GLIMRA_PYTHON_SITE:STRING=//p' "$build/CMakeCache.txt")"
if [ -n "$site" ]; then  # empty when configured without the Python module
  echo "== installed Python package, no user registration"
  python="$(sed -n 's/^GLIMRA_PYTHON:FILEPATH=//p' "$build/CMakeCache.txt")"
  [ -f "$prefix/$site/glimra/__init__.pyi" ] || fail "no stubs in $prefix/$site/glimra"
  out="$("${as_user[@]}" "PYTHONPATH=$prefix/$site" "$python" -c 'import glimra; print(glimra.GlimraTest().sDevMode)')" ||
    fail "import glimra from the installed tree failed: $out"
  [ "$out" = 1 ] || fail "the installed Python package said: $out"
fi

echo "== the system registry: rewritten by register --system, second to a user's own"
registry="$("${as_user[@]}" "$prefix/bin/glimra" register --system --unregister)"
[[ "$registry" == "unregistered MarlQuistZelmorAPI.GlimraTest in $root"*/glimra/classes.ini ]] ||
  fail "register --system --unregister said: $registry"
if out="$("${as_user[@]}" "$prefix/bin/glimra" call sDevMode 2>&1)"; then
  fail "an object was created with the system entry removed: $out"
fi
"${as_user[@]}" "$prefix/bin/glimra" register --system >/dev/null
out="$("${as_user[@]}" "$prefix/bin/glimra" call sDevMode)" || fail "after register --system: $out"
"${as_user[@]}" "$prefix/bin/glimra" register "$work/consumer/consumer" >/dev/null
if out="$("${as_user[@]}" "$prefix/bin/glimra" call sDevMode 2>&1)"; then
  fail "the system entry won over the user's own: $out"
fi
"${as_user[@]}" "$prefix/bin/glimra" register --unregister >/dev/null
out="$("${as_user[@]}" "$prefix/bin/glimra" call sDevMode)" || fail "after the user's unregister: $out"

echo "== a recording from the installed tree"
start_xvfb
record_and_check "$prefix/bin/glimra" "$home" "-f $prefix/.*/krv" "${as_user[@]}" "DISPLAY=$DISPLAY"

echo "== a recording from the build tree, registered for a user"
build_home="$work/build-home"; mkdir "$build_home"
as_builder=(env -i "PATH=/usr/bin:/bin" "HOME=$build_home")
"${as_builder[@]}" "$build/bin/glimra" register >/dev/null
out="$("${as_builder[@]}" "$build/bin/glimra" call slocalvideoexe)"
[ "$out" = "$(cd "$build" && pwd -P)/$(sed -n 's/^CMAKE_INSTALL_LIBEXECDIR:PATH=//p' "$build/CMakeCache.txt")/zelmor/krvwexavc.exe" ] ||
  fail "the build tree's slocalvideoexe is $out"
record_and_check "$build/bin/glimra" "$build_home" "-f $(cd "$build" && pwd -P)/.*/krv" \
  "${as_builder[@]}" "DISPLAY=$DISPLAY"
echo "install test passed"
