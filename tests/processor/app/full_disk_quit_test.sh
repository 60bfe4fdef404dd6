#!/usr/bin/env bash
# A quit by SIGTERM when the settings file can't be written (a full disk),
# through the stand-alone app under Xvfb with a private JACK server:
#  1. a first run saves its session (loop 1) into the settings file;
#  2. the second run restores it, its window is moved, and it is then asked
#     to quit on a full disk:
#     it says on stderr that it quits without saving, exits with status 1,
#     and leaves the settings file byte for byte as it was, with no
#     temporary file beside it;
#  3. a third run, with room again, restores the session of the first.
# The full disk is the kernel's file size limit for the app alone (64 KiB,
# SIGXFSZ ignored, so writes past it fail with EFBIG as a full disk fails
# them with ENOSPC); its output goes through a pipe, which the limit spares.
# Usage: full_disk_quit_test.sh APP WORKDIR
set -u
app=$1 work=$2
source "$(dirname "$0")/../../support/app_session.sh"
app_session_begin "$work" full_disk

# No first-run import: loop 1 is the looper's empty first loop.
echo '{"default_flute_loaded": true}' >"$YEMT_SETTINGS_DIR/first_run_bootstrap.json"

# 1: a session in the settings file.
app_jack_start 48000
app_write_settings
app_start "$app" first
kill -TERM "$app_pid"
app_wait_for_exit first
app_settings_has "$settings" 'name="filterState"' || fail "the first run did not save its state"
cp "$settings" "$work/settings.before"

# 2: the same quit on a full disk.
app_jack_fresh
pipe="$work/full.pipe"
mkfifo "$pipe"
cat "$pipe" >"$work/full.log" &
log_pid=$!
(
  trap '' XFSZ
  ulimit -f 64
  exec "$app"
) >"$pipe" 2>&1 &
app_pid=$!
app_wait_for "$app_hang_limit" app_device_running "$work/full.log" 48000 || fail "the app did not start on the full disk"
app_wait_for_text "$work/full.log" "[save] set_state restored=1 skipped=0" "the session was not restored"
# A session the file holds already is not written again at the quit: the
# window moves, so that the quit has something to write.
window=$(xdotool search --onlyvisible --name '^YEMT$' | head -1)
[ -n "$window" ] || fail "no YEMT window"
xdotool windowmove "$window" 37 41 || fail "the window could not be moved"
kill -TERM "$app_pid"
app_wait_for "$app_hang_limit" eval '! kill -0 "$app_pid" 2>/dev/null' || fail "the app did not quit on the full disk"
wait "$app_pid"
rc=$?
app_pid=""
wait "$log_pid"
[ "$rc" -eq 1 ] || fail "the app exited with status $rc, not 1, without saving its state"
grep -q "app shutdown complete" "$work/full.log" || fail "the app did not shut down (status $rc)"
grep -q "^YEMT: quitting without saving the looper's state: The settings file $settings could not be written" \
  "$work/full.log" || fail "no line on stderr about the state not saved"
cmp -s "$settings" "$work/settings.before" || fail "the settings file was changed by a failed save"
leftover=$(find "$(dirname "$settings")" -name '.YEMT.settings.*.tmp')
[ -z "$leftover" ] || fail "temporary files left beside the settings file: $leftover"
echo "full-disk quit: status $rc, $(grep -c 'not written' "$work/full.log") 'not written' log lines"

# 3: the session of the first run comes back.
app_jack_fresh
app_start "$app" after
app_wait_for_text "$work/after.log" "[save] set_state restored=1 skipped=0" "the session was lost by the full disk"
kill -TERM "$app_pid"
app_wait_for_exit after

echo "PASS"
