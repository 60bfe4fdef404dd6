#!/usr/bin/env bash
# Processor time of the stand-alone app's message (GUI) thread with 16 loops
# playing, under Xvfb with a JACK dummy server: 20 s with the window shown,
# then 20 s with it unmapped (Xvfb has no window manager to minimise it), and
# the whole process beside it. Prints shares of one core, the GUI thread's
# processor time per 60 Hz frame, the load average (other work on the machine
# slows every figure) and how long after launch the window first painted;
# asserts nothing. With the app's timing trace ("[UI_CPU]" lines, once a
# second) it also splits the GUI thread's time over the same span: the
# editor's and the loop area's 60 Hz timer callbacks, and their paints (the
# loop area's paint holds the rings').
# Run through xvfb-run: xvfb-run -a -s "-screen 0 1280x1024x24" bash editor_app_cpu.sh APP MAKE_STATE WORKDIR [SECONDS [LOOPS [LOOP_SECONDS]]]
# LOOPS (16) is the number of saved loops, 0 for a start without a saved state;
# LOOP_SECONDS makes them that long (16 loops of 79 s save a 491 MB state).
# With SECONDS 0 only the first paint is measured.
set -u
app=$1 make_state=$2 work=$3 seconds=${4:-20} loops=${5:-16} loop_seconds=${6:-}
rm -rf "$work"; mkdir -p "$work/home/.config" "$work/settings"
export HOME="$work/home" YEMT_SETTINGS_DIR="$work/settings" JACK_DEFAULT_SERVER="yemt_cpu_$$"
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jack_pid=$!
trap 'kill -KILL $app_pid 2>/dev/null; kill -TERM $jack_pid 2>/dev/null' EXIT
sleep 1
if [ "$loops" -gt 0 ]; then
  "$make_state" "$HOME/.config/YEMT.settings" "$loops" $loop_seconds || exit 1
else
  # The audio setup alone (as tests/support/app_session.sh writes it).
  cat >"$HOME/.config/YEMT.settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>
  </VALUE>
</PROPERTIES>
XML
fi
sync "$HOME/.config/YEMT.settings"
# No state restore would mean no loops: the first-run sample is kept out of it.
echo '{"default_flute_loaded": true}' >"$work/settings/first_run_bootstrap.json"
launched=$(date +%s%3N)
YEMT_DEBUG_UI_TIMING=1 "$app" >"$work/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 100); do grep -q "first paint" "$work/app.log" && break; sleep 0.1; done
ticks=$(getconf CLK_TCK)
cpu() {  # utime + stime of a /proc stat file, in ticks
  awk '{ print $14 + $15 }' "$1"
}
trace_line() {  # the next "[UI_CPU] period" line the app writes (empty after 3 s without one)
  local n
  n=$(grep -c '^\[UI_CPU\] period' "$work/app.log")
  for _ in $(seq 60); do
    [ "$(grep -c '^\[UI_CPU\] period' "$work/app.log")" -gt "$n" ] && break
    sleep 0.05
  done
  grep '^\[UI_CPU\] period' "$work/app.log" | tail -1
}
measure() {  # label
  local t0 p0 t1 p1 w0 w1 a b
  a=$(trace_line)
  t0=$(cpu /proc/$app_pid/task/$app_pid/stat); p0=$(cpu /proc/$app_pid/stat); w0=$(date +%s%N)
  sleep "$seconds"
  t1=$(cpu /proc/$app_pid/task/$app_pid/stat); p1=$(cpu /proc/$app_pid/stat); w1=$(date +%s%N)
  b=$(trace_line)
  awk -v t=$((t1 - t0)) -v p=$((p1 - p0)) -v w=$((w1 - w0)) -v hz="$ticks" -v l="$1" \
    -v load="$(cut -d' ' -f1 /proc/loadavg)" \
    'BEGIN { s = w / 1e9; printf "%s: GUI thread %.2f %% of one core (%.3f ms a 60 Hz frame), whole process %.2f %% (%.1f s, load average %s)\n", l, 100 * t / hz / s, 1000 * t / hz / (60 * s), 100 * p / hz / s, s, load }'
  [ -n "$a" ] && [ -n "$b" ] || { echo "  (no [UI_CPU] trace lines: no split)"; return; }
  printf '%s\n%s\n' "$a" "$b" | awk '
    { for (i = 1; i <= NF; ++i) if (split($i, kv, "=") == 2) v[NR, kv[1]] = kv[2] }
    END {
      s = v[2, "wallS"] - v[1, "wallS"]
      if (s <= 0) exit
      d["editorTimerS"]; d["loopAreaTimerS"]; d["editorPaintS"]; d["loopAreaPaintS"]; d["threadS"]
      for (k in d) d[k] = 100 * (v[2, k] - v[1, k]) / s
      printf "  split: timers %.2f %% of one core (editor %.2f, loop area %.2f), paint %.2f %% (editor %.2f, loop area with its rings %.2f), GUI thread %.2f %% by its own clock, rest %.2f %% (%.1f s)\n",
        d["editorTimerS"] + d["loopAreaTimerS"], d["editorTimerS"], d["loopAreaTimerS"],
        d["editorPaintS"] + d["loopAreaPaintS"], d["editorPaintS"], d["loopAreaPaintS"], d["threadS"],
        d["threadS"] - d["editorTimerS"] - d["loopAreaTimerS"] - d["editorPaintS"] - d["loopAreaPaintS"], s
    }'
}
painted=$(sed -n 's/.*\[UI_TIMING\] first paint epochMs=\([0-9]*\).*/\1/p' "$work/app.log" | head -1)
[ -n "$painted" ] && echo "first paint $((painted - launched)) ms after launch ($loops saved loops, $(stat -c %s "$HOME/.config/YEMT.settings") byte settings file, load average $(cut -d' ' -f1 /proc/loadavg))"
[ "$seconds" -gt 0 ] || exit 0
for _ in $(seq 600); do grep -q "prepareToPlay" "$work/app.log" && break; sleep 0.1; done
sleep 3
wid=$(xdotool search --onlyvisible --name '^YEMT$' | head -1)
grep -c "" /dev/null >/dev/null
xwd -root -silent | convert xwd:- "$work/playing.png"
measure "window shown, 16 loops playing"
xdotool windowunmap "$wid"
sleep 1
measure "window unmapped, 16 loops playing"
grep -E "loops restored|restore|\[save\]" "$work/app.log" | head -3
