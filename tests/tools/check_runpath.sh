#!/usr/bin/env bash
# Fails when a built program or library has an empty or relative RUNPATH/RPATH
# entry: the loader reads those against the working folder, so a library
# planted there would be loaded. Fails too when one of its libraries is not
# found without LD_LIBRARY_PATH: a RUNPATH that names the wrong folder lets a
# program start nowhere but under a helping environment.
set -u
status=0
checked=0
for dir in "$@"; do
  for f in "$dir"/*; do
    [ -f "$f" ] && head -c4 "$f" 2>/dev/null | grep -q 'ELF' || continue
    checked=$((checked + 1))
    missing=$(env -u LD_LIBRARY_PATH ldd "$f" 2>&1 | grep 'not found')
    if [ -n "$missing" ]; then
      echo "libraries not found for $f:"; echo "$missing"; status=1
    fi
    paths=$(readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
    [ -z "$paths" ] && continue
    if [[ ":$paths:" == *::* ]]; then
      echo "empty RUNPATH entry in $f: [$paths]"; status=1; continue
    fi
    IFS=: read -r -a entries <<<"$paths"
    for e in "${entries[@]}"; do
      case "$e" in
        '$ORIGIN'|'$ORIGIN/'*|/*) ;;
        *) echo "relative or empty RUNPATH entry '$e' in $f: [$paths]"; status=1 ;;
      esac
    done
  done
done
[ "$checked" -gt 0 ] || { echo "no ELF files found in $*"; exit 1; }
exit $status
