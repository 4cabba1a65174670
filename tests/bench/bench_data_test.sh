#!/usr/bin/env bash
# The benchmark data generator of bench/data: at scale 0.01 it writes the bytes
# pinned in SHA256SUMS-0.01, keeps a complete set on the next run (of any scale
# when none is asked for), and makes a
# set again when one of its files changed.
# Usage: bench_data_test.sh SOURCE_DIR
set -euo pipefail
SRC="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

bash "$SRC/bench/data/make-data.sh" "$WORK/data" 0.01 >/dev/null
diff "$SRC/bench/data/SHA256SUMS-0.01" "$WORK/data/SHA256SUMS" ||
  fail "the generator's bytes differ from SHA256SUMS-0.01: figures would not be comparable"
[[ "$(cat "$WORK/data/SCALE")" == 0.01 ]] || fail "SCALE not written"

out="$(bash "$SRC/bench/data/make-data.sh" "$WORK/data" 0.01)"
[[ "$out" == *"already in"* ]] || fail "a complete set was made again: $out"

# Without a scale, as the bench scripts call it, a complete set of any scale is kept.
out="$(bash "$SRC/bench/data/make-data.sh" "$WORK/data")"
[[ "$out" == *"of scale 0.01 already in"* ]] || fail "a complete set given without a scale was made again: $out"

printf 'x' >> "$WORK/data/needle.txt"
out="$(bash "$SRC/bench/data/make-data.sh" "$WORK/data" 0.01)"
[[ "$out" != *"already in"* ]] || fail "a changed set was kept"
diff "$SRC/bench/data/SHA256SUMS-0.01" "$WORK/data/SHA256SUMS" || fail "the set made again differs"
echo "bench data generator: ok"
