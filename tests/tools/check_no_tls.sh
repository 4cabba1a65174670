#!/usr/bin/env bash
# Fails when a library that hosts open with dlopen has thread-local storage of
# its own. Such storage is handed out lazily per thread (__tls_get_addr), and
# the leak checker of the sanitizer builds mis-tracks it: the process then dies
# at exit after doing its work, in some checkouts and not in others.
set -u
status=0
for f in "$@"; do
  if readelf -lW "$f" | grep -qE '^\s+TLS\s'; then
    echo "$f has a TLS segment; its thread_local variables:"
    readelf -sW "$f" | awk '$4 == "TLS"' | c++filt
    status=1
  fi
done
exit $status
