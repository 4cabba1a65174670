# Shell helpers of the install tests: a private X server, a recording made
# through `glimra call`, and the checks on what it leaves.

fail() { echo "FAIL: $*" >&2; exit 1; }

# start_xvfb: a private Xvfb on a free display number (-displayfd); sets
# DISPLAY and XVFB_PID. Any local user may draw on it (-ac): the packaged
# tree is tried as another user.
start_xvfb() {
  local fifo; fifo="$(mktemp -u)"; mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 320x240x24 -nolisten tcp -ac 3>"$fifo" 2>/dev/null &
  XVFB_PID=$!
  local number
  read -r -t 20 number <"$fifo" || fail "Xvfb did not start"
  rm -f "$fifo"
  DISPLAY=":$number"
}

stop_xvfb() { [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null; XVFB_PID=; }

# within SECONDS COMMAND...: true once COMMAND succeeds, polling.
within() {
  local limit=$(( $1 * 10 )); shift
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
none_match() { ! pgrep "$@" >/dev/null; }

# record_and_check GLIMRA PROFILE RECORDERS AS...: StartKRVVideoCapture 7 30
# with the default settings, a few seconds, StopKRVVideoCapture, run as the
# command prefix AS (e.g. env -i ...); then a video ffprobe reads, lasting
# about as long, no recorder left (pgrep arguments RECORDERS, which name only
# this test's) and no ffmpeg writing the video.
record_and_check() {
  local glimra="$1" profile="$2" recorders="$3"; shift 3
  local out
  out="$("$@" "$glimra" call StartKRVVideoCapture 7 30)" || fail "StartKRVVideoCapture failed: $out"
  [ "$out" = 1 ] || fail "StartKRVVideoCapture answered '$out', wanted 1"
  sleep 4
  out="$("$@" "$glimra" call StopKRVVideoCapture)" || fail "StopKRVVideoCapture failed: $out"
  [ "$out" = 0 ] || fail "StopKRVVideoCapture answered '$out', wanted 0"
  local video="$profile/zelmor/validations/7.wmv"
  local pgrep_args; read -r -a pgrep_args <<<"$recorders"
  within 15 none_match "${pgrep_args[@]}" || fail "a recorder is still running"
  within 10 none_match -f "ffmpeg.*$video" || fail "ffmpeg is still recording $video"
  local seconds
  seconds="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$video")" ||
    fail "ffprobe cannot read $video"
  awk -v s="$seconds" 'BEGIN { exit !(s >= 2 && s <= 8) }' ||
    fail "the video lasts $seconds s, wanted about 4"
  echo "recorded $video: $seconds s"
}
