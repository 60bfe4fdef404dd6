#!/usr/bin/env bash
# The stand-alone app played as a musician plays it, from the keyboard and by
# dropping a file, under Xvfb with a private JACK dummy server
# (tests/support/app_session.sh); xdotool types and holds the keys:
#  1. N twice makes loops 2 and 3; F2 selects loop 2, R records a JACK
#     client's 440 Hz tone into it, R stops; P stops it, P plays it again, 0
#     jumps to its window's start; R overdubs more of the tone, R stops;
#  2. F3 selects loop 3 and a 1 kHz WAV is dropped on the window (through
#     XDND, as a file manager drops it: yemt_x11_drop), which fills the loop;
#  3. the looper's output, with the client now silent and loop 2 sent back
#     to its take's start, holds both the tone and the file's audio;
#  4. Z held for a second saves the preset ("presets.json" names the loops);
#  5. O held opens the save dialog, which is answered with a path: the
#     archive is written; the loops are deleted with the Delete hold, one by
#     one, and the output goes silent; I held opens the load dialog: the loops
#     come back and the output again holds the tone and the file.
# With YEMT_DEBUG_KEYS the editor logs each key it takes, so each key is sent
# once the one before was taken.
# Every wait is for a condition (a log line, a file, a window, audio counted
# in JACK frames) with a deadline. Screenshots of each stage are kept.
# Usage: musician_app_test.sh APP CLOSER PROBE DROP WORKDIR
set -u
app=$1 closer=$2 probe=$3 drop=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../support/app_session.sh"
app_session_begin "$work" musician

# No first-run sample and no help panel over the loops at start.
echo '{"default_flute_loaded": true}' >"$YEMT_SETTINGS_DIR/first_run_bootstrap.json"
echo '{"show_help_on_startup": false}' >"$YEMT_SETTINGS_DIR/ui-settings.json"
"$closer" --prepare || fail "no X display"
sox -n -r 48000 -c 2 -b 16 "$work/file_tone.wav" synth 2 sine 1000 vol 0.5 || fail "sox could not make the file"
app_write_settings
# The takes are measured against the JACK time a counting client saw: every
# client runs every cycle, however loaded the machine is.
app_jack_sync=1
app_jack_start 48000
export YEMT_DEBUG_KEYS=1
app_start "$app" app
app_wait_for_text "$work/app.log" "[drop] host=" "the editor did not open"
wid=$(xdotool search --onlyvisible --name '^YEMT$' | head -1)
[ -n "$wid" ] || fail "no YEMT window"
eval "$(xdotool getwindowgeometry --shell "$wid")"
# The window gets the X focus (there is no window manager to give it back
# when a dialog closes), then a click on its empty lower part gives the
# editor the keyboard; the keys then go to the looper.
focus_looper() {
  xdotool windowfocus --sync "$wid"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 60)) click 1
}
focus_looper

shot() { xwd -root -silent | convert xwd:- -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$work/$1.png" || fail "screenshot $1"; }
log="$work/app.log"
count_lines() { app_count_in "$log" "$1"; echo "$app_count"; }
more_lines() { app_count_in "$log" "$1"; [ "$app_count" -gt "$2" ]; }
# Types keys one by one, each once the editor has logged the one before.
key() {
  local k before
  for k in "$@"; do
    before=$(count_lines "[keys] ")
    xdotool windowfocus --sync "$wid" key "$k"
    app_wait_for "$app_hang_limit" more_lines "[keys] " "$before" || fail "the editor did not get the key $k"
  done
}
# The last key's line says which loop is selected and how many there are.
last_key_says() { grep -F "[keys] " "$log" | tail -1 | grep -qF -- "$1"; }
# Holds a key until the condition holds, then lets go.
hold_until() {  # key what command...
  local k=$1 what=$2
  shift 2
  xdotool windowfocus --sync "$wid" keydown "$k"
  app_wait_for "$app_hang_limit" "$@" || { xdotool keyup "$k"; fail "$what"; }
  xdotool keyup "$k"
}
# Holds a key until the log has one more line of the text.
hold() {  # key text what
  hold_until "$1" "$3" more_lines "$2" "$(count_lines "$2")"
}
# Plays the tone, types KEYS-BEFORE, lets SECONDS of JACK time pass (a
# silent client counts them), stops the tone and types KEYS-AFTER: a take
# started by KEYS-BEFORE holds SECONDS of the tone from its start, however
# long the keys took to arrive.
with_tone() {  # seconds keys-before keys-after
  app_tone_start "$probe" "$work/tone.out"
  key "$2"
  "$probe" YEMT "$1" silent >"$work/count.out" 2>&1 || fail "the counting client failed"
  app_tone_stop
  key "$3"
}
# The output with the client silent, 3 s to 6 s after it connects: the
# amplitudes of the tone (440 Hz) and of the file (1 kHz). The key, if one is
# given, is typed once the client listens (0: the loop from its take's start),
# so the time a loaded machine takes to connect a client does not carry the
# measured seconds past the take's end.
# The system's Python first: a version manager's shim first on the PATH
# (pyenv's) costs each start a second or more of CPU. The script needs only
# the standard library.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
listen() {  # name [key]
  "$probe" YEMT 6 silent "$work/$1.raw" >"$work/$1.out" 2>&1 &
  local listener=$!
  app_extra_pids="$listener"
  app_wait_for_text "$work/$1.out" connected "the listening client did not connect ($1)"
  [ -z "${2:-}" ] || key "$2"
  wait "$listener" || fail "the listening client failed ($1)"
  app_extra_pids=""
  "$python" "$here/tone_levels.py" "$work/$1.raw" 48000 440 1000 >"$work/$1.levels" || fail "no levels ($1)"
  tone=$(awk '$1 == 440 { print $2 }' "$work/$1.levels")
  file=$(awk '$1 == 1000 { print $2 }' "$work/$1.levels")
  echo "$1: tone $tone, file $file ($(tail -1 "$work/$1.out"))"
}
audible() { awk -v a="$1" 'BEGIN { exit !(a > 0.01) }'; }

# 1. Two new loops; a take on loop 2, stopped and played again, then an
# overdub while it plays. A new loop's window is 60 s long: 0 jumps to its
# start, where the take begins, once each listening client listens.
key n n F2
last_key_says "loop=2 loops=3" || fail "N, N and F2 did not select the second of three loops"
with_tone 6 r r
last_key_says "loop=2 loops=3" || fail "the take did not stay on the selected loop"
key p
"$probe" YEMT 1 silent >/dev/null 2>&1 || fail "the listening client failed"
key p 0
with_tone 3 r r
shot recorded

# 2. The file dropped on loop 3.
key F3
"$drop" YEMT "$work/file_tone.wav" || fail "the window did not take the dropped file"
app_wait_for_text "$work/app.log" "success=1" "the dropped file did not fill the loop"
key p
shot dropped

# 3. What the looper plays by itself, from the take's start.
key F2
listen played 0
audible "$tone" || fail "the recorded tone is not in the output"
audible "$file" || fail "the dropped file is not in the output"

# 4. The preset.
hold z "[editor] saving presets done" "the Z hold did not save the preset"
grep -q '"loops"' "$YEMT_SETTINGS_DIR/presets.json" || fail "presets.json holds no loops"
shot preset

# 5. The session saved with the O hold.
answer_dialog() {  # title path
  app_wait_for "$app_hang_limit" app_dialog_found "$1" || fail "no \"$1\" dialog to answer"
  local dialog=$app_window_id
  xwd -root -silent | convert xwd:- "$work/dialog_$(echo "$1" | tr ' ' _).png"
  # A click in the file name box (at the bottom, above the buttons), then a
  # whole path: Return goes to its folder, a second Return takes the file.
  local DX DY DW DH
  eval "$(echo "$app_dialog_geometry" | sed 's/^X=/DX=/; s/^Y=/DY=/; s/^WIDTH=/DW=/; s/^HEIGHT=/DH=/')"
  xdotool mousemove $((DX + DW / 2)) $((DY + DH - 63)) click 1
  xdotool windowfocus --sync "$dialog" key ctrl+a type "$2"
  xdotool key Return
  xdotool key Return
  app_wait_for "$app_hang_limit" app_dialog_gone "$1" || fail "the \"$1\" dialog did not close"
}
archive="$work/sets/evening.zip"
mkdir -p "$work/sets"
hold_until o "the O hold did not open the save dialog" app_dialog_open "Save Session Archive"
answer_dialog "Save Session Archive" "$archive"
app_wait_for_text "$log" "[editor] saving session done" "the session was not saved"
[ -s "$archive" ] || fail "no archive at $archive"

# The loops deleted with the Delete hold, one by one: the output goes
# silent; the I hold loads the archive: the loops sound again.
focus_looper
for loop in 1 2 3; do
  key F1
  hold Delete "[editor] deleting loop done" "the Delete hold did not delete a loop"
done
key F1
last_key_says "loops=0" || fail "loops are left after three deletions"
shot deleted
listen deleted
audible "$tone" && fail "the tone still plays after the loops were deleted"
audible "$file" && fail "the file still plays after the loops were deleted"

hold_until i "the I hold did not open the load dialog" app_dialog_open "Load Session Archive"
answer_dialog "Load Session Archive" "$archive"
app_wait_for_text "$log" "[editor] loading session done" "the session was not loaded"
grep -q "load partial" "$log" && fail "the session loaded in part"
focus_looper
key F2
last_key_says "loop=2 loops=3" || fail "the loaded session has not three loops"
shot loaded
listen loaded 0
audible "$tone" || fail "the tone does not sound again with the session"
audible "$file" || fail "the file does not sound again with the session"

"$closer" YEMT || fail "no YEMT window to close"
app_wait_for_exit app
echo "PASS (screenshots in $work)"
