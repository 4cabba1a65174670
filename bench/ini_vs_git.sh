#!/usr/bin/env bash
# The start of a call and the INI store, whole processes side by side (each
# round runs both commands of a pair, bench/measure.py):
#   - `glimra call sDevMode` against `glimra --version`: what creating the
#     object costs beyond starting the host (goal: at most 1.3x), and the
#     libraries that call loads;
#   - ReadIni and writeini through `glimra call` against `git config -f` on the
#     same file (goal for reading one key of 500 sections: at most 1.2x);
#   - 10,000 ReadIni requests through one `glimra batch`.
# Prints, over RUNS rounds, the median wall and CPU time, the ratios, and the
# peak memory.
# Usage: bench/ini_vs_git.sh BUILD_DIR [RUNS]
#
# The benchmark data (bench/data) holds a 50-section settings file; the sizes these
# figures are about (500 x 10 and 100,000 sections) are generated here, with
# fixed content, so every run measures the same bytes.
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
BUILD="$(cd "$1" && pwd)"
RUNS="${2:-31}"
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

# compare LABEL "OURS..." "THEIRS...": both commands, side by side.
compare() {
  local label="$1" both
  read -r -a cmd_ours <<<"$2"
  read -r -a cmd_theirs <<<"$3"
  both=$("$MEASURE" "$RUNS" "${cmd_ours[@]}" --vs "${cmd_theirs[@]}" | tr '\n' ' ')
  awk -v l="$label" -v both="$both" 'BEGIN {
    split(both, x, " ")
    printf "%-16s %8.2f %8.2f %6.2fx  %8.2f %8.2f %6.2fx  %8d %8d\n",
           l, x[1], x[4], x[1] / x[4], x[2], x[5], x[2] / x[5], x[3], x[6]
  }'
}

echo "-- the start of a call: libraries in the process of glimra call sDevMode"
LD_DEBUG=files "$GLIMRA" call sDevMode 2>&1 >/dev/null |
  sed -n 's/.*calling init: //p' | xargs -n1 basename | tr '\n' ' ' | sed 's/ $/\n/'
printf '%-16s %8s %8s %7s  %8s %8s %7s  %8s %8s\n' "" "wall ms" "host" "ratio" \
  "CPU ms" "host" "ratio" "peak KB" "host"
compare "call sDevMode" "$GLIMRA call sDevMode" "$GLIMRA --version"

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
  # Each writes its own copy: run in turns on one file, each would find the
  # other's spelling of the line.
  cp -p "$file" "$file.ours"
  cp -p "$file" "$file.git"
  compare "write one key" "$GLIMRA call writeini $last key5 ours-@R@ $file.ours" \
    "git config -f $file.git $last.key5 git-@R@"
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
