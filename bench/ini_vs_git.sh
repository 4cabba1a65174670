#!/usr/bin/env bash
# ReadIni and writeini through `glimra call` side by side with `git config -f`
# on the same file, and 10,000 ReadIni requests through one `glimra batch`.
# Prints the median wall time of RUNS runs of each, the ratio to git, and the
# peak memory (/usr/bin/time) of one run.
# Usage: bench/ini_vs_git.sh BUILD_DIR [RUNS]
#
# The shared bench-data set holds a 50-section settings file; the sizes these
# figures are about (500 x 10 and 100,000 sections) are generated here, with
# fixed content, so every run measures the same bytes.
set -euo pipefail
BUILD="$(cd "$1" && pwd)"
RUNS="${2:-21}"
GLIMRA="$BUILD/bin/glimra"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

export GLIMRA_CLASS_REGISTRY="$WORK/classes.ini"
export USERPROFILE="$WORK/profile"
mkdir -p "$USERPROFILE"
"$GLIMRA" register "$BUILD/lib/libMQZelmorAPI.so" >/dev/null
"$GLIMRA" call sDevMode >/dev/null  # first start: the defaults exist before timing

# make_ini FILE SECTIONS KEYS: "[sectionN]" with "keyK=value-N-K-padding" lines.
make_ini() {
  awk -v s="$2" -v k="$3" 'BEGIN {
    for (i = 0; i < s; i++) {
      printf "[section%d]\n", i
      for (j = 0; j < k; j++) printf "key%d=value-%d-%d-abcdefghij\n", j, i, j
    }
  }' >"$1"
}

# median_ms CMD...: median wall time of RUNS runs, in milliseconds. "@R@" in
# an argument becomes the run's number, so that each write changes the file.
median_ms() {
  local times=()
  for ((r = 0; r < RUNS; r++)); do
    local t0 t1 args=("${@//@R@/$r}")
    t0=$(date +%s%N)
    "${args[@]}" >/dev/null
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1000}'
}

peak_kb() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1; }

row() {  # row LABEL OURS_MS GIT_MS OURS_KB GIT_KB
  awk -v l="$1" -v a="$2" -v b="$3" -v c="$4" -v d="$5" \
    'BEGIN {printf "%-34s %9.2f %9.2f %7.2fx %9d %9d\n", l, a, b, a/b, c, d}'
}

printf '%-34s %9s %9s %8s %9s %9s\n' "case" "glimra ms" "git ms" "ratio" "glimra KB" "git KB"
for size in "500 10" "100000 10"; do
  set -- $size
  file="$WORK/s$1.ini"
  make_ini "$file" "$1" "$2"
  bytes=$(stat -c %s "$file")
  last="section$(($1 - 1))"
  echo "-- $1 sections x $2 keys, $bytes bytes; the key read is in the last section"
  ours=$(median_ms "$GLIMRA" call ReadIni "$last" key5 "$file")
  theirs=$(median_ms git config -f "$file" --get "$last.key5")
  row "read one key" "$ours" "$theirs" \
    "$(peak_kb "$GLIMRA" call ReadIni "$last" key5 "$file")" \
    "$(peak_kb git config -f "$file" --get "$last.key5")"
  ours=$(median_ms "$GLIMRA" call writeini "$last" key5 "ours-@R@" "$file")
  theirs=$(median_ms git config -f "$file" "$last.key5" "git-@R@")
  row "write one key" "$ours" "$theirs" \
    "$(peak_kb "$GLIMRA" call writeini "$last" key5 again "$file")" \
    "$(peak_kb git config -f "$file" "$last.key5" again2)"
done

echo "-- glimra batch: 10,000 ReadIni requests on one object (500 x 10 file)"
file="$WORK/s500.ini"
requests="$WORK/requests.jsonl"
awk -v f="$file" 'BEGIN {
  for (i = 0; i < 10000; i++)
    printf "{\"call\": \"ReadIni\", \"args\": [\"section%d\", \"key%d\", \"%s\"]}\n", i % 500, i % 10, f
}' >"$requests"
batch_ms=$(median_ms sh -c "\"$GLIMRA\" batch <\"$requests\"")
answers=$("$GLIMRA" batch <"$requests" | grep -c '"result": "value-')
# CPU time too: on a loaded machine the wall time measures the neighbours.
cpu=$(/usr/bin/time -f '%U %S %M' "$GLIMRA" batch <"$requests" 2>&1 >/dev/null | tail -n 1)
printf '%-34s %9.2f ms wall (median), %s ms CPU, %s KB peak, %d answers\n' \
  "batch of 10,000 ReadIni" "$batch_ms" "$(awk -v u="${cpu%% *}" -v r="$cpu" \
  'BEGIN {split(r, a, " "); printf "%.0f", (a[1] + a[2]) * 1000}')" "${cpu##* }" "$answers"
