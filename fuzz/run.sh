#!/usr/bin/env bash
# Fuzzes each target for SECONDS (default 600), one after the other, at the
# lowest priority. New inputs that raise coverage go to a scratch corpus; an
# input that crashes is copied into the target's regression corpus.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS]
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BIN="$1/bin"
SECONDS_EACH="${2:-600}"
for name in ini_text variant download_name xml_compare; do
  work="$(mktemp -d)"
  cp "$HERE/corpus/$name"/* "$work/" 2>/dev/null || true
  echo "== fuzz_$name for ${SECONDS_EACH}s"
  (cd "$work" && nice -n 19 "$BIN/fuzz_$name" -max_total_time="$SECONDS_EACH" -max_len=4096 \
     -artifact_prefix="$work/" "$work" 2>&1 | tail -n 3) || true
  for crash in "$work"/crash-* "$work"/leak-* "$work"/timeout-*; do
    [ -e "$crash" ] && cp "$crash" "$HERE/corpus/$name/" && echo "kept $(basename "$crash")"
  done
  # Inputs that reach code the regression corpus does not: kept as cases too.
  nice -n 19 "$BIN/fuzz_$name" -merge=1 "$HERE/corpus/$name" "$work" 2>&1 | tail -n 1
  rm -rf "$work"
done
