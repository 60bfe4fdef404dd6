#!/usr/bin/env bash
# What the stand-alone app costs as a musician runs it: on an X server of its
# own (Xvfb, no window manager) and a private JACK server on the dummy back
# end (48 kHz, 256 frames), with 16, 1 and 0 saved loops playing, in each
# theme (help panel closed), first with the window shown and then unmapped.
# For each it reads /proc over SECONDS of wall time and prints
#   - the whole process's processor time, as a share of one core;
#   - each thread's, grouped: the GUI (message) thread, JUCE's timer thread,
#     the audio thread (JACK's process callback) and the others;
#   - each group's wakeups a second (voluntary and involuntary context
#     switches), and those of all but the audio thread together;
# with the load average (other work on the machine slows every figure) and
# how long after launch the window first painted. It asserts nothing.
#
#   bash editor_app_cpu.sh APP MAKE_STATE WORKDIR [SECONDS [LOOPS [LOOP_SECONDS [THEMES]]]]
#
# APP is the stand-alone binary, MAKE_STATE yemt_make_playing_state. LOOPS is
# a list of loop counts ("16 1 0"; 0 starts without a saved state), THEMES a
# list of themes ("smile dark light"). LOOP_SECONDS makes the loops that long
# ("" for the short default; 16 loops of 79 s save a 491 MB state). With
# SECONDS 0 only the first paint is measured, once per loop count.
# With THREADS=1 in the environment every thread is also listed by name (and
# the kernel function it waited in at the end); with
# SPLIT=1 the app runs with its timing trace ("[UI_CPU]" lines once a
# second) and the GUI thread's time is also split into the editor's and the
# loop area's ticks and paints (the trace costs a little itself); with
# POINTER_AWAY=1 the pointer is parked in the screen's top-left corner, off
# the window (where Xvfb starts it, in the screen's middle, it lies over the
# window: tooltips are then polled for).
set -u
here=$(cd "$(dirname "$0")" && pwd)
app=$1 make_state=$2 work_root=$3 seconds=${4:-20} loop_counts=${5:-16 1 0} loop_seconds=${6:-}
themes=${7:-smile dark light}
# shellcheck source=../../tests/support/app_session.sh
source "$here/../../tests/support/app_session.sh"
app_session_begin "$work_root" cpu
ticks=$(getconf CLK_TCK)

load() { cut -d' ' -f1 /proc/loadavg; }

# One line per thread: tid, name, processor ticks (utime + stime), context
# switches (voluntary + involuntary). The name sits in parentheses and may
# hold spaces, so the fields are counted from its end.
threads_now() {
  local task tid name rest
  for task in /proc/"$app_pid"/task/*; do
    tid=${task##*/}
    { read -r rest <"$task/stat"; } 2>/dev/null || continue
    name=${rest#*(}; name=${name%)*}; name=${name// /_}
    rest=${rest##*) }
    # After the name: state is field 3, utime 14, stime 15.
    set -- $rest
    printf '%s %s %s %s %s\n' "$tid" "${name:-?}" "$((${12} + ${13}))" \
      "$(awk '/ctxt_switches/ { n += $2 } END { print n + 0 }' "$task/status" 2>/dev/null)" \
      "$(cat "$task/wchan" 2>/dev/null || echo -)"
  done
}

# The audio thread is JACK's process thread: the one JACK makes real-time
# when it can, and otherwise the thread that wakes once a block. Its name is
# the app's (libjack does not name it), so it is found by its wakeups: the
# non-main thread that switched most often over the window.
report() {  # label before-file after-file seconds
  awk -v label="$1" -v s="$4" -v hz="$ticks" -v pid="$app_pid" -v load="$(load)" \
    -v timer_names="JUCE_Timer Timer" -v list="${THREADS:-0}" '
    FNR == NR { cpu0[$1] = $3; sw0[$1] = $4; next }
    ($1 in cpu0) {
      tid[++n] = $1; name[n] = $2; cpu[n] = $3 - cpu0[$1]; sw[n] = $4 - sw0[$1]; wchan[n] = $5
    }
    END {
      split(timer_names, tn, " "); for (i in tn) timer[tn[i]] = 1
      audio = 0
      for (i = 1; i <= n; ++i)
        if (tid[i] != pid && !(name[i] in timer) && (audio == 0 || sw[i] > sw[audio])) audio = i
      for (i = 1; i <= n; ++i) {
        g = tid[i] == pid ? "GUI" : (name[i] in timer ? "timer" : (i == audio ? "audio" : "others"))
        gc[g] += cpu[i]; gw[g] += sw[i]; total += cpu[i]
        if (g != "audio") quiet += sw[i]
      }
      printf "%s: process %.2f %% of one core; GUI %.2f, timer %.2f, audio %.2f, others %.2f %%; wakeups a second: GUI %.0f, timer %.0f, audio %.0f, others %.0f, all but audio %.0f (%.1f s, load average %s)\n",
        label, 100 * total / hz / s, 100 * gc["GUI"] / hz / s, 100 * gc["timer"] / hz / s,
        100 * gc["audio"] / hz / s, 100 * gc["others"] / hz / s,
        gw["GUI"] / s, gw["timer"] / s, gw["audio"] / s, gw["others"] / s, quiet / s, s, load
      if (list == 1)
        for (i = 1; i <= n; ++i)
          printf "    %-7s %-16s %6.2f %% %7.1f wakeups/s  (waits in %s)\n", tid[i], name[i], 100 * cpu[i] / hz / s, sw[i] / s, wchan[i]
    }' "$2" "$3"
}

trace_line() {  # the next "[UI_CPU] period" line the app writes (empty after 3 s without one)
  local n
  n=$(grep -c '^\[UI_CPU\] period' "$log")
  for _ in $(seq 60); do
    [ "$(grep -c '^\[UI_CPU\] period' "$log")" -gt "$n" ] && break
    sleep 0.05
  done
  grep '^\[UI_CPU\] period' "$log" | tail -1
}

split_report() {  # first-line last-line
  [ -n "$1" ] && [ -n "$2" ] || { echo "  (no [UI_CPU] trace lines: no split)"; return; }
  printf '%s\n%s\n' "$1" "$2" | awk '
    { for (i = 1; i <= NF; ++i) if (split($i, kv, "=") == 2) v[NR, kv[1]] = kv[2] }
    END {
      s = v[2, "wallS"] - v[1, "wallS"]
      if (s <= 0) exit
      d["editorTimerS"]; d["loopAreaTimerS"]; d["editorPaintS"]; d["loopAreaPaintS"]; d["threadS"]
      for (k in d) d[k] = 100 * (v[2, k] - v[1, k]) / s
      printf "  split: ticks %.2f %% of one core (editor %.2f, loop area %.2f), paint %.2f %% (editor %.2f, loop area with its rings %.2f), GUI thread %.2f %% by its own clock, rest %.2f %% (%.1f s)\n",
        d["editorTimerS"] + d["loopAreaTimerS"], d["editorTimerS"], d["loopAreaTimerS"],
        d["editorPaintS"] + d["loopAreaPaintS"], d["editorPaintS"], d["loopAreaPaintS"], d["threadS"],
        d["threadS"] - d["editorTimerS"] - d["loopAreaTimerS"] - d["editorPaintS"] - d["loopAreaPaintS"], s
    }'
}

measure() {  # label
  local a="" b="" t0 t1
  [ "${SPLIT:-0}" = 1 ] && a=$(trace_line)
  threads_now >"$work/threads0"; t0=$(date +%s%N)
  sleep "$seconds"
  threads_now >"$work/threads1"; t1=$(date +%s%N)
  report "$1" "$work/threads0" "$work/threads1" "$(awk -v d=$((t1 - t0)) 'BEGIN { print d / 1e9 }')"
  if [ "${SPLIT:-0}" = 1 ]; then
    b=$(trace_line)
    split_report "$a" "$b"
  fi
}

write_settings() {  # loops
  if [ "$1" -gt 0 ]; then
    # shellcheck disable=SC2086
    "$make_state" "$settings" "$1" $loop_seconds >"$work/make_state.log" 2>&1 || fail "could not write a state of $1 loops"
  else
    app_write_settings
  fi
  sync "$settings"
  # No state restore would mean no loops: the first-run sample is kept out of it.
  echo '{"default_flute_loaded": true}' >"$work/settings/first_run_bootstrap.json"
}

run() {  # loops theme
  local loops=$1 theme=$2 launched painted wid
  log="$work/app-$loops-$theme.log"
  write_settings "$loops"
  printf '{"theme": "%s", "show_help_on_startup": false}\n' "$theme" >"$work/settings/ui-settings.json"
  app_jack_fresh
  launched=$(date +%s%3N)
  # The trace prints the first paint; it is only on where asked for or where
  # the first paint is all that is measured.
  if [ "${SPLIT:-0}" = 1 ] || [ "$seconds" -eq 0 ]; then
    YEMT_DEBUG_UI_TIMING=1 "$app" >"$log" 2>&1 &
    app_pid=$!
    app_wait_for_text "$log" "first paint" "the window did not paint"
    painted=$(sed -n 's/.*\[UI_TIMING\] first paint epochMs=\([0-9]*\).*/\1/p' "$log" | head -1)
    echo "first paint $((painted - launched)) ms after launch ($loops saved loops, $(stat -c %s "$settings") byte settings file, load average $(load))"
    # Where it went, from the app's timing lines (each step's length and the
    # wall-clock time it ended): the start up to JUCE's desktop (loading the
    # program, JUCE, the X connection), the desktop, the processor, the
    # editor, and the rest up to the paint (the window shown, then painted).
    awk -v launched="$launched" -v painted="$painted" '
      /^\[UI_TIMING\] [a-z ]+ in [0-9.]+ ms epochMs=/ {
        step = $0; sub(/^\[UI_TIMING\] /, "", step); sub(/ in [0-9.]+ ms.*/, "", step)
        ms = $0; sub(/.* in /, "", ms); sub(/ ms.*/, "", ms)
        end = $0; sub(/.*epochMs=/, "", end)
        took[step] = ms; ended[step] = end
      }
      END {
        if (!("desktop made" in took)) exit
        printf "  split: to the desktop %d ms, desktop %.0f, processor %.0f, editor %.0f, then to the paint %d ms\n",
          ended["desktop made"] - took["desktop made"] - launched, took["desktop made"], took["processor made"],
          took["editor made"], painted - ended["editor made"]
      }' "$log"
  else
    "$app" >"$log" 2>&1 &
    app_pid=$!
  fi
  if [ "$seconds" -gt 0 ]; then
    app_wait_for_text "$log" "prepareToPlay" "the audio device did not start"
    [ "$loops" -gt 0 ] && app_wait_for_text "$log" "set_state apply_ok loops=$loops" "the $loops loops were not restored"
    sleep 2 # the start-up's own work (the restore's repaint, the first frames) settles
    wid=$(xdotool search --onlyvisible --name '^YEMT$' | head -1)
    [ -n "$wid" ] || fail "no window"
    [ "${POINTER_AWAY:-0}" = 1 ] && xdotool mousemove 0 0
    xwd -root -silent | convert xwd:- "$work/shown-$loops-$theme.png"
    measure "$loops loops playing, $theme, window shown"
    xdotool windowunmap "$wid"
    sleep 1
    measure "$loops loops playing, $theme, window unmapped"
  fi
  kill -KILL "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
  app_pid=""
}

echo "$(nproc) cores, load average $(load); windows of $seconds s"
for loops in $loop_counts; do
  if [ "$seconds" -gt 0 ]; then
    for theme in $themes; do run "$loops" "$theme"; done
  else
    run "$loops" "${themes%% *}"
  fi
done
