#!/usr/bin/env bash
# The stand-alone application started with a hostile file where it reads its
# settings or its first-run marker: each start shows the window with default
# settings, says why in its log, and quits cleanly; a refused settings file is
# kept beside the new one as "YEMT.settings.bak", as it was.
#  1. a settings file of 200,000 nested elements (the XML parser recursed
#     once per level: a stack overflow at every start);
#  2. a settings file that is a FIFO (the start waited for a writer forever);
#  3. a first-run marker that is a FIFO (the same, in the processor).
# Usage: hostile_files_app_test.sh APP WORKDIR
set -u
app=$1 work=$2
source "$(dirname "$0")/../../support/app_session.sh"
app_session_begin "$work" hostile_files
app_jack_start 48000
marker="$YEMT_SETTINGS_DIR/first_run_bootstrap.json"

# Waits for the window's editor; an app that ends or hangs before is a failure.
start_until_window() {  # log-name
  "$app" >"$work/$1.log" 2>&1 &
  app_pid=$!
  local deadline=$((SECONDS + app_hang_limit))
  until app_file_has "$work/$1.log" "[lifecycle] createEditor"; do
    if ! kill -0 "$app_pid" 2>/dev/null; then
      wait "$app_pid"
      local rc=$?
      app_pid=""
      fail "app ended during start-up with status $rc ($1)"
    fi
    [ "$SECONDS" -lt "$deadline" ] || fail "app did not show its window ($1)"
    app_nap
  done
}

quit_app() {  # log-name
  kill -TERM "$app_pid"
  app_wait_for_exit "$1"
}

# 1: too deep.
{
  echo '<?xml version="1.0" encoding="UTF-8"?>'
  echo '<PROPERTIES>'
  printf '<a>%.0s' $(seq 200000)
} >"$settings"
cp "$settings" "$work/deep.settings"
start_until_window deep
app_wait_for_text "$work/deep.log" "could not be read (it holds XML nested deeper than" "no line about the deep settings file"
quit_app deep
cmp -s "$work/deep.settings" "$settings.bak" || fail "the deep settings file was not kept as it was"
app_settings_has "$settings" 'name="windowX"' || fail "no new settings file after the deep one"

# 2: a FIFO as the settings file.
rm -f "$settings" "$settings.bak"
mkfifo "$settings"
start_until_window fifo_settings
app_wait_for_text "$work/fifo_settings.log" "could not be read (it is not a regular file)" \
  "no line about the FIFO settings file"
quit_app fifo_settings
[ -p "$settings.bak" ] || fail "the FIFO was not moved aside"
app_settings_has "$settings" 'name="windowX"' || fail "no new settings file after the FIFO"

# 3: a FIFO as the first-run marker.
app_write_settings
rm -f "$marker"
mkfifo "$marker"
start_until_window fifo_marker
grep -q "First-run bootstrap marker .* not read: not a regular file" "$work/fifo_marker.log" \
  || fail "no line about the FIFO marker"
quit_app fifo_marker

echo PASS
