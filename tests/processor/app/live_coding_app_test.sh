#!/usr/bin/env bash
# Live coding on the stand-alone application, under Xvfb with a private JACK
# server on the dummy back end: the browser client, opened at the address the
# app logs, runs a script that creates a loop, records a JACK client's tone
# into it and plays it; the looper's output then holds the 440 Hz tone by
# itself (the client feeds silence), and the app quits cleanly. Screenshots of
# the window and the page are left in the work folder.
# Usage: live_coding_app_test.sh APP CLOSER PROBE NODE DRIVER WORKDIR
set -u
app=$1 closer=$2 probe=$3 node=$4 driver=$5 work=$6

rm -rf "$work"
mkdir -p "$work/home/.config" "$work/settings"
export HOME="$work/home"
unset XDG_CONFIG_HOME
export YEMT_SETTINGS_DIR="$work/settings"
# A port window of its own, away from other runs' runtimes.
export YEMT_VOVA_RUNTIME_PORT=$((20000 + $$ % 20000))
server="yemt_live_test_$$"
export JACK_DEFAULT_SERVER="$server"
settings="$HOME/.config/YEMT.settings"
# No first-run sample: only the script's loop may sound.
echo '{"default_flute_loaded": true}' >"$YEMT_SETTINGS_DIR/first_run_bootstrap.json"

jack_pid="" app_pid="" probe_pid=""
cleanup() {
  [ -n "$probe_pid" ] && kill -TERM "$probe_pid" 2>/dev/null
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
  [ -n "$jack_pid" ] && kill -TERM "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.log "$work"/*.out; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done; exit 1; }
wait_for_text() {  # $1: file, $2: fixed text, $3: what
  for _ in $(seq 300); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "$3"
}

"$closer" --prepare || fail "no X display"
cat >"$settings" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
XML

jackd --no-realtime -n "$server" -d dummy -r 48000 -p 256 >>"$work/jackd.log" 2>&1 &
jack_pid=$!
for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jack_lsp >/dev/null 2>&1 || fail "JACK server did not start"

"$app" >"$work/app.log" 2>&1 &
app_pid=$!
wait_for_text "$work/app.log" "prepareToPlay wrapper=standalone sampleRate=48000.000" "app did not start its audio device"
wait_for_text "$work/app.log" "[vova] runtime listening on ws://" "live-coding runtime did not start"
port=$(sed -n 's/.*\[lifecycle\] \[vova\] start success host=127.0.0.1 port=\([0-9]*\).*/\1/p' "$work/app.log" | head -1)
[ -n "$port" ] || fail "no runtime port in the log"

# The tone plays into the looper while the script records.
"$probe" YEMT 12 >"$work/tone_probe.out" 2>&1 &
probe_pid=$!
wait_for_text "$work/tone_probe.out" connected "tone client did not connect"

script='id = o.create{seconds = 2} assert(o.record(id, true)) clock.run(function() clock.sleep(2.5) assert(o.record(id, false)) assert(o.play(id, true)) print("playing loop " .. id .. " of " .. #o.list()) end)'
"$node" "$driver" "http://127.0.0.1:$port/" "$script" "playing loop 2 of 2" "$work/browser.png" >"$work/browser.out" 2>&1 \
  || fail "the script did not run in the browser"
wait "$probe_pid" || fail "tone client failed"
probe_pid=""

# What the looper plays by itself now: the recorded tone.
out=$("$probe" YEMT 2 silent) || fail "JACK probe failed: $out"
echo "looper output: $(echo "$out" | tail -1)"
rms=$(echo "$out" | sed -n 's/.*rms=\([0-9.]*\).*/\1/p')
crossings=$(echo "$out" | sed -n 's/.*crossings=\([0-9.]*\).*/\1/p')
awk -v r="$rms" 'BEGIN { exit !(r > 0.02) }' || fail "the script's loop is silent (rms $rms)"
awk -v c="$crossings" 'BEGIN { exit !(c > 840 && c < 920) }' || fail "the loop does not play the tone ($crossings crossings/s)"

xwd -root -silent | convert xwd:- "$work/window.png" || fail "screenshot failed"
"$closer" YEMT || fail "no YEMT window to close"
for _ in $(seq 150); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "app did not quit"
wait "$app_pid"; rc=$?; app_pid=""
[ "$rc" -eq 0 ] || fail "app exit status $rc"
grep -q "processor dtor complete" "$work/app.log" || fail "processor not destroyed"
echo "PASS (screenshots: $work/window.png, $work/browser.png)"
