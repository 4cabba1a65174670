#!/usr/bin/env bash
# ReadIni and writeini through `glimra call` side by side with `git config -f`
# on the same file, and 10,000 ReadIni requests through one `glimra batch`.
# Prints, over RUNS runs of each, the median wall and CPU time, the ratios to
# git, and the peak memory (bench/measure.py).
# Usage: bench/ini_vs_git.sh BUILD_DIR [RUNS]
#
# The benchmark data (bench/data) holds a 50-section settings file; the sizes these
# figures are about (500 x 10 and 100,000 sections) are generated here, with
# fixed content, so every run measures the same bytes.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD="$(cd "$1" && pwd)"
RUNS="${2:-21}"
GLIMRA="$BUILD/bin/glimra"
MEASURE="$HERE/measure.py"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

export GLIMRA_CLASS_REGISTRY="$WORK/classes.ini"
export USERPROFILE="$WORK/profile"
mkdir -p "$USERPROFILE"
"$GLIMRA" register "$BUILD/lib/glimra/libMQZelmorAPI.so" >/dev/null
"$GLIMRA" call sDevMode >/dev/null  # first start: the defaults exist before timing
sleep 2.1                           # and are settled, as on an agent

# make_ini FILE SECTIONS KEYS: "[sectionN]" with "keyK=value-N-K-padding" lines.
make_ini() {
  awk -v s="$2" -v k="$3" 'BEGIN {
    for (i = 0; i < s; i++) {
      printf "[section%d]\n", i
      for (j = 0; j < k; j++) printf "key%d=value-%d-%d-abcdefghij\n", j, i, j
    }
  }' >"$1"
}

# compare LABEL "OURS..." "THEIRS...": both commands, measured in turn.
compare() {
  local label="$1" ours theirs
  read -r -a cmd_ours <<<"$2"
  read -r -a cmd_theirs <<<"$3"
  ours=$("$MEASURE" "$RUNS" "${cmd_ours[@]}")
  theirs=$("$MEASURE" "$RUNS" "${cmd_theirs[@]}")
  awk -v l="$label" -v a="$ours" -v b="$theirs" 'BEGIN {
    split(a, x, " "); split(b, y, " ")
    printf "%-16s %8.2f %8.2f %6.2fx  %8.2f %8.2f %6.2fx  %8d %8d\n",
           l, x[1], y[1], x[1] / y[1], x[2], y[2], x[2] / y[2], x[3], y[3]
  }'
}

printf '%-16s %8s %8s %7s  %8s %8s %7s  %8s %8s\n' "" "wall ms" "git" "ratio" \
  "CPU ms" "git" "ratio" "peak KB" "git"
for size in "500 10" "100000 10"; do
  set -- $size
  file="$WORK/s$1.ini"
  make_ini "$file" "$1" "$2"
  touch -d '1 minute ago' "$file"
  last="section$(($1 - 1))"
  echo "-- $1 sections x $2 keys, $(stat -c %s "$file") bytes; the key is in the last section"
  compare "read one key" "$GLIMRA call ReadIni $last key5 $file" \
    "git config -f $file --get $last.key5"
  compare "write one key" "$GLIMRA call writeini $last key5 ours-@R@ $file" \
    "git config -f $file $last.key5 git-@R@"
done

echo "-- glimra batch: 10,000 ReadIni requests on one object (500 x 10 file)"
requests="$WORK/requests.jsonl"
awk -v f="$WORK/s500.ini" 'BEGIN {
  for (i = 0; i < 10000; i++)
    printf "{\"call\": \"ReadIni\", \"args\": [\"section%d\", \"key%d\", \"%s\"]}\n", i % 500, i % 10, f
}' >"$requests"
read -r wall cpu peak < <("$MEASURE" "$RUNS" --stdin "$requests" "$GLIMRA" batch)
answers=$("$GLIMRA" batch <"$requests" | grep -c '"result": "value-')
printf 'batch of 10,000 ReadIni: %.2f ms wall, %.2f ms CPU (medians), %d KB peak, %d answers\n' \
  "$wall" "$cpu" "$peak" "$answers"
