#!/usr/bin/env bash
# The keys reach the looper without a click on its window, under Xvfb with a
# private JACK dummy server (tests/support/app_session.sh):
#  1. right after the start, with the help panel open ("Press 'H'"), H closes
#     it (and that is stored in "ui-settings.json");
#  2. O held opens the session save dialog, which is answered; right after it
#     closes, F1 selects the loop and a Delete hold deletes it.
# There is no window manager here: where one would give the new window, and the
# window again once the dialog is gone, the X focus, xdotool gives it. No key
# is preceded by a click on the looper's window. With YEMT_DEBUG_KEYS the
# editor logs each key it takes.
# Every wait is for a condition (a log line, a file, a window) with a deadline.
# Usage: keyboard_focus_app_test.sh APP CLOSER WORKDIR
set -u
app=$1 closer=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../support/app_session.sh"
app_session_begin "$work" keyboard_focus

# No first-run sample; the help panel opens at the start (no "ui-settings.json").
echo '{"default_flute_loaded": true}' >"$YEMT_SETTINGS_DIR/first_run_bootstrap.json"
"$closer" --prepare || fail "no X display"
app_write_settings
app_jack_start 48000
export YEMT_DEBUG_KEYS=1 YEMT_DEBUG_UI_TIMING=1
app_start "$app" app
log="$work/app.log"
app_wait_for_text "$log" "[UI_TIMING] help panel opening" "the help panel did not open at the start"
wid=$(xdotool search --onlyvisible --name '^YEMT$' | head -1)
[ -n "$wid" ] || fail "no YEMT window"
eval "$(xdotool getwindowgeometry --shell "$wid")"
shot() { xwd -root -silent | convert xwd:- -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$work/$1.png" || fail "screenshot $1"; }
count_lines() { app_count_in "$log" "$1"; echo "$app_count"; }
more_lines() { app_count_in "$log" "$1"; [ "$app_count" -gt "$2" ]; }
help_closed() { app_file_has "$YEMT_SETTINGS_DIR/ui-settings.json" '"show_help_on_startup": false'; }
# The window gets the X focus, as a window manager gives it, and the key is
# typed: no click.
key() {  # key-name logged-name
  local before
  before=$(count_lines "[keys] $2 ")
  xdotool windowfocus --sync "$wid" key "$1"
  app_wait_for "$app_hang_limit" more_lines "[keys] $2 " "$before" || fail "the editor did not get the key $1 (no click before it)"
  grep -F "[keys] $2 " "$log" | tail -1 | grep -qF "used=1" || fail "the editor did not use the key $1"
}
hold_until() {  # key what command...
  local k=$1 what=$2
  shift 2
  xdotool windowfocus --sync "$wid" keydown "$k"
  app_wait_for "$app_hang_limit" "$@" || { xdotool keyup "$k"; fail "$what"; }
  xdotool keyup "$k"
}

# 1. H right after the start.
shot started
key h H
app_wait_for "$app_hang_limit" help_closed || fail "H did not close the help panel"
shot help_closed

# 2. A dialog answered, then the keys right after it closed.
hold_until o "the O hold did not open the save dialog" app_dialog_open "Save Session Archive"
app_wait_for "$app_hang_limit" app_dialog_found "Save Session Archive" || fail "no save dialog to answer"
dialog=$app_window_id
eval "$(echo "$app_dialog_geometry" | sed 's/^X=/DX=/; s/^Y=/DY=/; s/^WIDTH=/DW=/; s/^HEIGHT=/DH=/')"
# A click in the dialog's file name box (not in the looper's window), a whole
# path: Return goes to its folder, a second Return takes the file.
archive="$work/sets/evening.zip"
mkdir -p "$work/sets"
xdotool mousemove $((DX + DW / 2)) $((DY + DH - 63)) click 1
xdotool windowfocus --sync "$dialog" key ctrl+a type "$archive"
xdotool key Return
xdotool key Return
app_wait_for "$app_hang_limit" app_dialog_gone "Save Session Archive" || fail "the save dialog did not close"
app_wait_for_text "$log" "[editor] saving session done" "the session was not saved"
key F1 F1
grep -F "[keys] F1 " "$log" | tail -1 | grep -qF "loop=1 loops=1" || fail "F1 did not select loop 1"
before=$(count_lines "[editor] deleting loop done")
hold_until Delete "the Delete hold right after the dialog did not delete the loop" \
  more_lines "[editor] deleting loop done" "$before"
shot after_dialog

"$closer" YEMT || fail "no YEMT window to close"
app_wait_for_exit app
echo "PASS (screenshots in $work)"
