#!/usr/bin/env bash
# The editor window in the stand-alone app, under Xvfb (a 1280 x 1024 screen,
# no window manager) with a private JACK dummy server, both started by
# tests/support/app_session.sh:
#  * at 840 x 760 (YEMT_UI_SCALE=1), at the size fitted to the screen and at a
#    WINDOW_WIDTH/WINDOW_HEIGHT override, the window opens on screen at the
#    size the scale rule gives, and its first paint time is printed; the
#    audio device opens after that paint, and starts;
#  * the theme button, clicked with xdotool where the layout puts it, first
#    closes the start-up help panel (and stores that), then cycles smile ->
#    light -> dark -> smile: the background turns the palette's colour and
#    "ui-settings.json" follows; a screenshot of every theme is kept;
#  * the terminal button without xdg-open on PATH says so;
#  * unmapped, the window's loop area paints nothing (its timing trace says
#    so), and mapped again it paints at once;
#  * an enormous WINDOW_WIDTH stops at the screen's width.
# Usage: editor_app_test.sh APP PIXEL WORKDIR (PIXEL: yemt_x11_pixel)
set -u
app=$1 pixel_tool=$2 work=$3

source "$(dirname "$0")/../../support/app_session.sh"
app_session_begin "$work" editor_app
export YEMT_DEBUG_UI_SCALE=1 YEMT_DEBUG_UI_TIMING=1
fail() { echo "FAIL: $*"; for f in "$work"/*/app.log; do echo "--- $f"; tail -40 "$f"; done; exit 1; }

pixel() {  # x y -> RRGGBB of the screen pixel
  "$pixel_tool" "$1" "$2"
}
# The window alone (no window manager frames it), as a PNG.
screenshot() {  # file
  xwd -silent -id "$wid" | convert xwd:- "$1"
}
wait_for() { app_wait_for "$@"; }
theme_is() { app_file_has "$case_dir/settings/ui-settings.json" "\"theme\": \"$1\""; }
help_closed() { app_file_has "$case_dir/settings/ui-settings.json" '"show_help_on_startup": false'; }
pixel_is() { [ "$(pixel "$1" "$2")" = "$3" ]; }

start_case() {  # name, then environment assignments
  local name=$1; shift
  case_dir="$work/$name"
  mkdir -p "$case_dir/home/.config" "$case_dir/settings"
  # A server of its own for each start of the app (app_session.sh says why).
  app_jack_fresh 48000
  settings="$case_dir/home/.config/YEMT.settings" app_write_settings
  local launched
  launched=$(date +%s%3N)
  env HOME="$case_dir/home" YEMT_SETTINGS_DIR="$case_dir/settings" "$@" "$app" >"$case_dir/app.log" 2>&1 &
  app_pid=$!
  wait_for "$app_hang_limit" app_file_has "$case_dir/app.log" "first paint epochMs=" || fail "$name: no first paint"
  local painted
  painted=$(sed -n 's/.*first paint epochMs=\([0-9]*\).*/\1/p' "$case_dir/app.log" | head -1)
  echo "$name: first paint $((painted - launched)) ms after launch"
  # The window paints first; the audio device opens right after and starts.
  wait_for "$app_hang_limit" grep -q "prepareToPlay wrapper=standalone" "$case_dir/app.log" \
    || fail "$name: the audio device did not start after the first paint"
  [ "$(grep -n -m1 'first paint epochMs=' "$case_dir/app.log" | cut -d: -f1)" \
    -lt "$(grep -n -m1 'prepareToPlay wrapper=standalone' "$case_dir/app.log" | cut -d: -f1)" ] \
    || fail "$name: the audio device opened before the window painted"
  wid=$(xdotool search --onlyvisible --name '^YEMT$' | head -1)
  [ -n "$wid" ] || fail "$name: no YEMT window"
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  editor_w=$(sed -n 's/.*stage=ctor.*editorSize=\([0-9]*\)x\([0-9]*\).*/\1/p' "$case_dir/app.log")
  editor_h=$(sed -n 's/.*stage=ctor.*editorSize=\([0-9]*\)x\([0-9]*\).*/\2/p' "$case_dir/app.log")
  [ -n "$editor_w" ] || fail "$name: no scale line"
  # The editor fills the window's width inside its border and ends at its bottom.
  border=$(((WIDTH - editor_w) / 2))
  ex=$((X + border)) ey=$((Y + HEIGHT - border - editor_h))
  echo "$name: window ${WIDTH}x${HEIGHT} at $X,$Y, editor ${editor_w}x${editor_h} at $ex,$ey"
}

stop_case() {
  kill -TERM "$app_pid"
  wait_for "$app_hang_limit" eval '! kill -0 "$app_pid" 2>/dev/null' || { dump_stacks "$app_pid"; fail "app did not quit"; }
  wait "$app_pid" 2>/dev/null
  app_pid=""
}

cycle_themes() {  # name
  local name=$1
  local bx=$((ex + 43)) by=$((ey + 21))  # the theme button's centre (stand-alone layout)
  local sx=$((ex + 5)) sy=$((ey + editor_h - 5))  # a background pixel far from the rings
  wait_for "$app_hang_limit" pixel_is $sx $sy FBF8CC || fail "$name: not the smile background at start ($(pixel $sx $sy))"
  # The help panel opens on a timer after the window shows; a click before
  # that would cycle the theme instead of closing it.
  wait_for "$app_hang_limit" app_file_has "$case_dir/app.log" "[UI_TIMING] help panel opening" || fail "$name: the help panel did not open"
  xdotool mousemove "$bx" "$by" click 1
  wait_for "$app_hang_limit" help_closed || fail "$name: the first click did not close the help panel"
  pixel_is $sx $sy FBF8CC || fail "$name: the click that closed the help also changed the theme"
  for step in light:FFFFFF dark:000000 smile:FBF8CC; do
    local theme=${step%%:*} colour=${step##*:}
    xdotool mousemove "$bx" "$by" click 1
    wait_for "$app_hang_limit" theme_is "$theme" || fail "$name: ui-settings.json did not get theme $theme"
    wait_for "$app_hang_limit" pixel_is $sx $sy "$colour" || fail "$name: background not $colour in $theme ($(pixel $sx $sy))"
    sleep 0.3
    screenshot "$work/${name}_${theme}.png" || fail "screenshot"
  done
}

# The loop area's painting time so far, from the timing trace's last line.
ui_cpu_lines=0 loop_area_paint=""
read_ui_cpu() {
  app_count_in "$case_dir/app.log" "[UI_CPU] period"
  ui_cpu_lines=$app_count
  loop_area_paint=$(grep '^\[UI_CPU\] period' "$case_dir/app.log" | tail -1 | sed -n 's/.* loopAreaPaintS=\([0-9.]*\).*/\1/p')
}
ui_cpu_line_after() {  # count: true once a line beyond count is written
  app_count_in "$case_dir/app.log" "[UI_CPU] period"
  [ "$app_count" -gt "$1" ]
}
next_ui_cpu() {  # waits for the next trace line, then reads it
  local before=$ui_cpu_lines
  wait_for "$app_hang_limit" ui_cpu_line_after "$before" || fail "$1: no timing trace line"
  read_ui_cpu
}

# Unmapped (what a window manager does to a minimised window), the rings are
# not painted: a whole period of the trace passes with no loop area paint.
# Mapped again, the window paints and the rings go on.
unmap_and_map() {  # name
  local name=$1 before
  read_ui_cpu
  next_ui_cpu "$name"
  xdotool windowunmap "$wid"
  # The line that spans the unmap may still hold paints; the next one may not.
  next_ui_cpu "$name"
  next_ui_cpu "$name"
  before=$loop_area_paint
  next_ui_cpu "$name"
  [ -n "$before" ] && [ "$loop_area_paint" = "$before" ] \
    || fail "$name: the loop area painted while the window was unmapped ($before -> $loop_area_paint s)"
  xdotool windowmap "$wid"
  # The first lines may hold no more than the repaint of the window's exposure.
  next_ui_cpu "$name"
  next_ui_cpu "$name"
  before=$loop_area_paint
  next_ui_cpu "$name"
  awk -v a="$before" -v b="$loop_area_paint" 'BEGIN { exit !(b > a) }' \
    || fail "$name: the loop area did not paint once the window was mapped again ($before -> $loop_area_paint s)"
}

# 840 x 760.
start_case scale1 YEMT_UI_SCALE=1
[ "$editor_w" = 840 ] && [ "$editor_h" = 760 ] || fail "scale 1 gave ${editor_w}x${editor_h}"
cycle_themes scale1
unmap_and_map scale1
stop_case

# Fitted to the 1280 x 1024 screen, entirely on it; no xdg-open on PATH.
start_case fitted PATH=/nonexistent
[ "$editor_w" = 560 ] && [ "$editor_h" = 507 ] || fail "fitted scale gave ${editor_w}x${editor_h}"
[ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 1280 ] && [ $((Y + HEIGHT)) -le 1024 ] \
  || fail "fitted window off screen"
cycle_themes fitted
xdotool mousemove $((ex + 67)) $((ey + 21)) click 1  # the terminal button
wait_for "$app_hang_limit" app_file_has "$case_dir/app.log" "runtime web UI not opened: No web browser opener (xdg-open) found" \
  || fail "no message for a missing xdg-open"
sleep 0.3
screenshot "$work/fitted_no_browser.png"
stop_case

# A size override.
start_case override WINDOW_WIDTH=1100 WINDOW_HEIGHT=860
[ "$editor_w" = 1100 ] && [ "$editor_h" = 860 ] || fail "override gave ${editor_w}x${editor_h}"
cycle_themes override
stop_case

# An enormous override stops at the screen.
start_case enormous WINDOW_WIDTH=100000 WINDOW_HEIGHT=3
[ "$editor_w" = 1280 ] && [ "$editor_h" = 3 ] || fail "enormous override gave ${editor_w}x${editor_h}"
stop_case

echo "PASS (screenshots in $work)"
