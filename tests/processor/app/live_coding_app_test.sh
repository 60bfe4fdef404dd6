#!/usr/bin/env bash
# Live coding on the stand-alone application, under Xvfb with a private JACK
# server on the dummy back end: the browser client, opened at the address the
# app logs, runs a script that creates a loop, records a JACK client's tone
# into it and plays it; the looper's output then holds the 440 Hz tone by
# itself (the client feeds silence), and the app quits cleanly. Screenshots of
# the window and the page are left in the work folder. The X and JACK servers
# are its own (tests/support/app_session.sh).
# Usage: live_coding_app_test.sh APP CLOSER PROBE NODE DRIVER WORKDIR
set -u
app=$1 closer=$2 probe=$3 node=$4 driver=$5 work=$6

source "$(dirname "$0")/../../support/app_session.sh"
app_session_begin "$work" live_test
# A port window of its own, away from other runs' runtimes.
export YEMT_VOVA_RUNTIME_PORT=$((20000 + $$ % 20000))
# No first-run sample: only the script's loop may sound.
echo '{"default_flute_loaded": true}' >"$YEMT_SETTINGS_DIR/first_run_bootstrap.json"
# No help panel over the rings: the window's screenshot shows the loops.
echo '{"show_help_on_startup": false}' >"$YEMT_SETTINGS_DIR/ui-settings.json"

"$closer" --prepare || fail "no X display"
app_write_settings
app_jack_start 48000
app_start "$app" app
app_wait_for_text "$work/app.log" "[vova] live-coding editor at http://" "live-coding runtime did not start"
# The browser opens the address the app logs for people to open.
url=$(sed -n 's/.*\[vova\] live-coding editor at \(http:[^ ]*\).*/\1/p' "$work/app.log" | head -1)
[[ "$url" =~ ^http://127\.0\.0\.1:[0-9]+/$ ]] || fail "logged editor address: '$url'"

# The tone plays into the looper until the script has recorded and plays.
app_tone_start "$probe" "$work/tone_probe.out"

# The take lasts a window and a quarter of the loop's own travel, not a span
# of wall-clock time: on a loaded machine the audio thread misses cycles and
# 2.5 s of the clock could leave part of the 2 s window unrecorded.
script='id = o.create{seconds = 2} assert(o.record(id, true)) clock.run(function() local passes, last = 0, o.get(id).pos_norm while passes < 1.25 do clock.sleep(0.02) local now = o.get(id).pos_norm passes = passes + (now - last) % 1 last = now end assert(o.record(id, false)) assert(o.play(id, true)) print("playing loop " .. id .. " of " .. #o.list()) end)'
"$node" "$driver" "$url" "$script" "playing loop 2 of 2" "$work/browser.png" >"$work/browser.out" 2>&1 \
  || fail "the script did not run in the browser"
app_tone_stop

# What the looper plays by itself now: the recorded tone.
out=$("$probe" YEMT 2 silent) || fail "JACK probe failed: $out"
echo "looper output: $(echo "$out" | tail -1)"
rms=$(echo "$out" | sed -n 's/.*rms=\([0-9.]*\).*/\1/p')
pitch=$(echo "$out" | sed -n 's/.*pitch=\([0-9.]*\).*/\1/p')
awk -v r="$rms" 'BEGIN { exit !(r > 0.02) }' || fail "the script's loop is silent (rms $rms)"
awk -v p="$pitch" 'BEGIN { exit !(p > 430 && p < 450) }' || fail "the loop does not play the tone ($pitch Hz)"

xwd -root -silent | convert xwd:- "$work/window.png" || fail "screenshot failed"
"$closer" YEMT || fail "no YEMT window to close"
app_wait_for_exit app
echo "PASS (screenshots: $work/window.png, $work/browser.png)"
