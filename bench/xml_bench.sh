#!/usr/bin/env bash
# The XML checks side by side with xmllint, in one run, on the shared 50 MB
# benchmark documents (doc.xml and doc_shuffled.xml: the same records, siblings
# shuffled; catalog.xsd + meta.xsd their schema):
#   1. compare, child order ignored   vs  xmllint --noout of both files
#   2. compare, child order kept      vs  xmllint --c14n of both + cmp
#   3. GlimraXSDValidate (the method, registration included)
#                                     vs  xmllint --noout --schema
#   4. a billion-laughs document through the comparer and the validator
#      (refused or bounded; time and memory only)
#   5. one element with 200,000 attributes through both (refused; time only)
# Each line gives the median of RUNS runs: wall seconds, CPU seconds (user +
# system) and peak memory; the ratios divide ours by xmllint's. CPU time is the
# steadier figure on a shared machine.
#
# Usage: bash bench/xml_bench.sh [BUILD_DIR] [DATA_DIR]
#   BUILD_DIR  default build/ (needs the targets glimra, MQZelmorAPI and xml_tool)
#   DATA_DIR   default $GLIMRA_BENCH_DATA or BUILD_DIR/bench-data; generated there by
#              bench/data/make-data.sh when it is not complete
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
DATA="${2:-${GLIMRA_BENCH_DATA:-$BUILD/bench-data}}"
RUNS="${RUNS:-3}"
# Kept when complete, made otherwise: the same bytes every time.
bash "$ROOT/bench/data/make-data.sh" "$DATA" >/dev/null
for t in "$BUILD/bin/xml_tool" "$BUILD/bin/glimra" "$BUILD/lib/glimra/libMQZelmorAPI.so"; do
  [ -e "$t" ] || { echo "missing $t: build the targets xml_tool, glimra and MQZelmorAPI" >&2; exit 2; }
done

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
A="$DATA/doc.xml"
B="$DATA/doc_shuffled.xml"
TOOL="$BUILD/bin/xml_tool"

# measure NAME CMD...: runs CMD RUNS times; sets the median wall, CPU and peak KB.
measure() {
  local name="$1"; shift
  : > "$WORK/$name.times"
  for _ in $(seq "$RUNS"); do
    /usr/bin/time -f "%e %U %S %M" -o "$WORK/t" "$@" > "$WORK/$name.out" 2>&1 || true
    tail -1 "$WORK/t" >> "$WORK/$name.times"
  done
  read -r WALL CPU PEAK < <(awk '{print $1, $2 + $3, $4}' "$WORK/$name.times" | sort -n -k2 |
                             awk -v n="$RUNS" 'NR == int((n + 1) / 2)')
  printf '%-44s %7.2f s wall %7.2f s CPU %9d KB peak   %s\n' "$name" "$WALL" "$CPU" "$PEAK" \
    "$(head -c 70 "$WORK/$name.out" | head -1)"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

echo "data: $DATA ($(stat -c %s "$A") and $(stat -c %s "$B") bytes), median of $RUNS runs"
echo

measure "compare, order ignored" "$TOOL" compare --ignore-order --ignore-prefixes "$A" "$B"
w1=$WALL c1=$CPU m1=$PEAK
measure "xmllint --noout, both files" sh -c 'xmllint --noout "$1" && xmllint --noout "$2"' sh "$A" "$B"
w2=$WALL c2=$CPU m2=$PEAK
echo "  ratio: wall $(ratio "$w1" "$w2"), CPU $(ratio "$c1" "$c2"), peak memory $(ratio "$m1" "$m2")   (targets: time <= 1.5, memory <= 1)"
echo

measure "compare, order kept" "$TOOL" compare "$A" "$B"
w1=$WALL c1=$CPU m1=$PEAK
measure "xmllint --c14n, both files, + cmp" sh -c \
  'xmllint --c14n "$1" > "$3/a.c14n" && xmllint --c14n "$2" > "$3/b.c14n"; cmp -s "$3/a.c14n" "$3/b.c14n"; echo "cmp $?"' \
  sh "$A" "$B" "$WORK"
w2=$WALL c2=$CPU m2=$PEAK
echo "  ratio: wall $(ratio "$w1" "$w2"), CPU $(ratio "$c1" "$c2"), peak memory $(ratio "$m1" "$m2")   (target: time <= 1.0)"
echo

# The method as scripts call it: a fresh object per call, a row registered in
# a real results database each time.
export GLIMRA_CLASS_REGISTRY="$WORK/registry.ini" USERPROFILE="$WORK/profile"
mkdir -p "$USERPROFILE"
"$BUILD/bin/glimra" register "$BUILD/lib/glimra/libMQZelmorAPI.so" > /dev/null
"$BUILD/bin/glimra" init-db > /dev/null
"$BUILD/bin/glimra" call InitialiseTest bench nightly xml_bench staging 1 > /dev/null
measure "GlimraXSDValidate" "$BUILD/bin/glimra" call GlimraXSDValidate "$A" "$DATA/catalog.xsd" xml_bench 1 0
w1=$WALL c1=$CPU m1=$PEAK
measure "xmllint --noout --schema" xmllint --noout --schema "$DATA/catalog.xsd" "$A"
w2=$WALL c2=$CPU m2=$PEAK
echo "  ratio: wall $(ratio "$w1" "$w2"), CPU $(ratio "$c1" "$c2"), peak memory $(ratio "$m1" "$m2")   (target: time <= 1.2)"
echo

{
  printf '<!DOCTYPE r [<!ENTITY l0 "ha">'
  for i in $(seq 1 10); do
    printf '<!ENTITY l%d "' "$i"
    for _ in $(seq 10); do printf '&l%d;' $((i - 1)); done
    printf '">'
  done
  printf ']><r>&l10;</r>'
} > "$WORK/laughs.xml"
measure "billion laughs, comparer" "$TOOL" compare "$WORK/laughs.xml" "$WORK/laughs.xml"
measure "billion laughs, validator" "$TOOL" validate "$WORK/laughs.xml" "$DATA/catalog.xsd"
echo "  (limits: 1 s, 100 MB)"

# One element with 200,000 attributes: refused before libxml2's quadratic
# duplicate check (xmllint spends minutes on it; not run here).
{ printf '<r><t'; seq 0 199999 | awk '{ printf " a%d=\"1\"", $1 }'; printf '/></r>'; } > "$WORK/wide.xml"
measure "200,000 attributes, comparer" "$TOOL" compare "$WORK/wide.xml" "$WORK/wide.xml"
measure "200,000 attributes, validator" "$TOOL" validate "$WORK/wide.xml" "$DATA/catalog.xsd"
echo "  (limits: 1 s)"
