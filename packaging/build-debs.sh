#!/usr/bin/env bash
# Builds the Debian packages glimra, glimra-dev, glimra-harness, zelmor-service
# and python3-glimra from the source tree SRC in the build folder BUILD (configured
# for /usr, Debian's compiler flags, no tests) and prints the paths of the
# .deb files.
#   packaging/build-debs.sh SRC BUILD [JOBS]
set -euo pipefail
src="$(cd "$1" && pwd)"
build="$2"
jobs="${3:-2}"
mkdir -p "$build"
build="$(cd "$build" && pwd)"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Debian's hardening flags (CMake reads no CPPFLAGS, so they join CXXFLAGS).
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
CXXFLAGS="$cxxflags" LDFLAGS="$ldflags" cmake -S "$src" -B "$build" "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DGLIMRA_BUILD_TESTS=OFF -DGLIMRA_BUILD_BENCH=OFF -DGLIMRA_BUILD_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
rm -rf "$build/packages"
# cpack's own notes (e.g. that the private class library gets no shlibs
# entry, as intended) are kept in a log, shown only when it fails.
(cd "$build" && cpack -G DEB >"$build/cpack.log" 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
ls "$build"/packages/*.deb
