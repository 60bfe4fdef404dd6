#!/usr/bin/env bash
# How long the stand-alone app takes to quit with a large saved session: on an
# X server of its own (Xvfb) and a private JACK server on the dummy back end,
# the app starts on a settings file holding LOOPS loops of LOOP_SECONDS each
# (16 of 79 s save a 491 MB state, a 655 MB settings file), waits until the
# session is restored, then gets a window-manager close request; the time runs
# from the request to the process's exit. Four quits, each starting from the
# file the one before left:
#   1. first quit: the file from MAKE_STATE has no window position and its own
#      audio setup, so the quit writes those (and copies the saved state across);
#   2. unchanged: restored, played, window not moved, quit;
#   3. after a take: loop 1 records for a second (a script sent to the app's
#      live-coding runtime), so the quit saves the session;
#   4. window moved: only the window's position changed.
# Each line gives the settings file's size, whether the quit rewrote it, and
# the load average (other work on the machine slows every figure). It
# asserts nothing.
#
#   bash quit_time.sh APP MAKE_STATE CLOSER RUNNER WORKDIR [LOOPS [LOOP_SECONDS]]
#
# APP is the stand-alone binary, MAKE_STATE yemt_make_playing_state, CLOSER
# yemt_x11_close, RUNNER yemt_runtime_run.
set -u
here=$(cd "$(dirname "$0")" && pwd)
app=$1 make_state=$2 closer=$3 runner=$4 work_root=$5 loops=${6:-16} loop_seconds=${7:-79}
# shellcheck source=../../tests/support/app_session.sh
source "$here/../../tests/support/app_session.sh"
app_session_begin "$work_root" quit
"$closer" --prepare || fail "no X display"

load() { cut -d' ' -f1 /proc/loadavg; }
now_ms() { date +%s%3N; }
file_id() { stat -c '%i %Y %s' "$settings"; }

"$make_state" "$settings" "$loops" "$loop_seconds" >"$work/make_state.log" 2>&1 || fail "could not write the state"
echo '{"default_flute_loaded": true}' >"$work/settings/first_run_bootstrap.json"
sync "$settings"
echo "$(nproc) cores; $loops loops of $loop_seconds s; settings file $(stat -c %s "$settings") bytes"

run=0
quit_once() {  # label [action]
  local label=$1 action=${2:-} before t0 t1 port
  run=$((run + 1))
  app_jack_fresh
  app_start "$app" "run$run"
  app_wait_for_text "$work/run$run.log" "set_state apply_ok loops=$loops" "the $loops loops were not restored"
  sleep 2 # the restore's repaint and the first frames settle
  case "$action" in
    take)
      app_wait_for_text "$work/run$run.log" "[vova] start success" "the live-coding runtime did not start"
      port=$(sed -n 's/.*\[vova\] start success host=127.0.0.1 port=\([0-9]*\).*/\1/p' "$work/run$run.log" | head -1)
      "$runner" "$port" 'assert(o.record(1, true)) clock.run(function() clock.sleep(1) assert(o.record(1, false)) print("take done") end)' \
        "take done" >"$work/take$run.out" 2>&1 || fail "no take: $(cat "$work/take$run.out")"
      sleep 1 # the take's tail
      ;;
    move)
      xdotool search --onlyvisible --name '^YEMT$' | head -1 | xargs -r -I{} xdotool windowmove {} 40 60
      sleep 0.5
      ;;
  esac
  before=$(file_id)
  t0=$(now_ms)
  "$closer" YEMT || fail "no YEMT window to close"
  app_wait_for_exit "run$run"
  t1=$(now_ms)
  local wrote=rewritten
  [ "$(file_id)" = "$before" ] && wrote="not written"
  echo "$label: quit in $((t1 - t0)) ms (settings file $wrote, $(stat -c %s "$settings") bytes; load average $(load))"
}

quit_once "first quit (window position and audio setup new)"
quit_once "unchanged"
quit_once "after a take" take
quit_once "window moved" move
