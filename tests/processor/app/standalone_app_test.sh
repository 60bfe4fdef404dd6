#!/usr/bin/env bash
# The stand-alone application end to end, under Xvfb (run through xvfb-run)
# with a private JACK server on the dummy back end:
#  1. it starts, opens JACK at 48 kHz and runs its audio callback (a probe
#     client's tone comes back from the looper's output), and its live-coding
#     runtime answers HTTP on the loopback port it logged;
#  2. a window-manager close request quits it cleanly and saves the state;
#  3. SIGTERM and SIGINT quit it the same way, state saved;
#  4. on a device at another rate than 48 kHz it logs one warning line;
#  5. a take survives a restart: loop 2 records a JACK client's tone, the app
#     quits (close request, then SIGTERM), starts again and loop 2 plays the
#     tone by itself (the client now feeds silence).
# A screenshot of the running window is left in the work folder.
# Usage: standalone_app_test.sh APP CLOSER PROBE WORKDIR
set -u
app=$1 closer=$2 probe=$3 work=$4

rm -rf "$work"
mkdir -p "$work/home/.config" "$work/settings"
export HOME="$work/home"
unset XDG_CONFIG_HOME
export YEMT_SETTINGS_DIR="$work/settings"
server="yemt_app_test_$$"
export JACK_DEFAULT_SERVER="$server"
settings="$HOME/.config/YEMT.settings"

jack_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
  [ -n "$jack_pid" ] && kill -TERM "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "--- $f"; cat "$f"; done; exit 1; }

# (xvfb-run starts the server with -noreset, so the atoms outlive this client)
"$closer" --prepare || fail "no X display"


write_settings() {
  # A saved audio setup naming JACK (the default device type is ALSA, which
  # has no devices here) and the input unmuted so the probe's tone passes.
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
}

# Every wait polls for its condition; the deadlines (30 s for JACK, 60 s for
# the app) only turn a hang into a failure on a loaded machine.
start_jack() {  # $1: sample rate
  jackd --no-realtime -n "$server" -d dummy -r "$1" -p 256 >>"$work/jackd.log" 2>&1 &
  jack_pid=$!
  for _ in $(seq 300); do jack_lsp >/dev/null 2>&1 && return 0; sleep 0.1; done
  fail "JACK server did not start at $1 Hz"
}

start_app() {  # $1: log name, $2: expected device rate (default 48000)
  "$app" >"$work/$1.log" 2>&1 &
  app_pid=$!
  for _ in $(seq 600); do
    grep -q "prepareToPlay wrapper=standalone sampleRate=${2:-48000}.000" "$work/$1.log" && return 0
    kill -0 "$app_pid" 2>/dev/null || fail "app exited during start-up ($1)"
    sleep 0.1
  done
  fail "app did not start its audio device ($1)"
}

wait_for_exit() {  # $1: log name
  for _ in $(seq 600); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
      wait "$app_pid"
      local rc=$?
      app_pid=""
      [ "$rc" -eq 0 ] || fail "app exit status $rc ($1)"
      grep -q "processor dtor complete" "$work/$1.log" || fail "processor not destroyed ($1)"
      grep -q "app shutdown complete" "$work/$1.log" || fail "app did not shut down ($1)"
      return 0
    fi
    sleep 0.1
  done
  fail "app did not quit ($1)"
}

state_saved() { grep -q 'name="filterState"' "$settings"; }

# 1 and 2: run, probe the audio path, screenshot, close request.
start_jack 48000
write_settings
start_app close
out=$("$probe" YEMT 2) || fail "JACK probe failed: $out"
echo "probe: $(echo "$out" | tail -1)"
rms=$(echo "$out" | sed -n 's/.*rms=\([0-9.]*\).*/\1/p')
awk -v r="$rms" 'BEGIN { exit !(r > 0.02) }' || fail "no tone back from the looper (rms $rms)"
web_port=$(sed -n 's/.*\[vova\] start success host=127.0.0.1 port=\([0-9]*\).*/\1/p' "$work/close.log")
[ -n "$web_port" ] || fail "live-coding runtime did not start"
exec 3<>"/dev/tcp/127.0.0.1/$web_port" || fail "runtime port $web_port refused the connection"
printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$web_port" >&3
read -r -t 5 status_line <&3
exec 3<&-
case "$status_line" in "HTTP/1.1 200"*) ;; *) fail "runtime answered: $status_line" ;; esac

xwd -root -silent | convert xwd:- "$work/standalone_app.png" || fail "screenshot failed"
"$closer" YEMT || fail "no YEMT window to close"
wait_for_exit close
state_saved || fail "close request did not save the state"

# 3: SIGTERM and SIGINT quit politely, saving the state.
for sig in TERM INT; do
  write_settings
  start_app "sig$sig"
  kill -"$sig" "$app_pid"
  wait_for_exit "sig$sig"
  grep -q "quit requested by signal" "$work/sig$sig.log" || fail "SIG$sig not taken as a quit request"
  state_saved || fail "SIG$sig did not save the state"
done

grep -q "warning: audio device runs at" "$work/close.log" && fail "rate warning at 48 kHz"

wait_for_text() {  # $1: file, $2: fixed text, $3: what
  for _ in $(seq 600); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "$3"
}

# 5: loop 2 records the tone and comes back after a restart. The first-run
# sample is marked as loaded, so loop 1 stays silent and only loop 2 can sound.
echo '{"default_flute_loaded": true}' >"$YEMT_SETTINGS_DIR/first_run_bootstrap.json"
trigger="$work/record-now"
for how in close TERM; do
  write_settings
  rm -f "$trigger"
  export YEMT_TEST_RECORD_LOOP=2 YEMT_TEST_RECORD_TRIGGER="$trigger"
  start_app "take_$how"
  unset YEMT_TEST_RECORD_LOOP YEMT_TEST_RECORD_TRIGGER
  "$probe" YEMT 3 >"$work/take_probe_$how.out" 2>&1 &
  probe_pid=$!
  wait_for_text "$work/take_probe_$how.out" connected "tone client did not connect ($how)"
  touch "$trigger"
  wait_for_text "$work/take_$how.log" "[test] recorded loop 2" "loop 2 was not recorded ($how)"
  wait "$probe_pid" || fail "tone client failed ($how)"
  if [ "$how" = close ]; then "$closer" YEMT || fail "no YEMT window to close"; else kill -TERM "$app_pid"; fi
  wait_for_exit "take_$how"
  state_saved || fail "the take was not saved ($how)"

  start_app "back_$how"
  grep -qF "[save] set_state restored=2 skipped=0" "$work/back_$how.log" || fail "the loops were not restored ($how)"
  out=$("$probe" YEMT 2 silent) || fail "JACK probe failed: $out"
  echo "loop 2 after restart ($how): $(echo "$out" | tail -1)"
  rms=$(echo "$out" | sed -n 's/.*rms=\([0-9.]*\).*/\1/p')
  crossings=$(echo "$out" | sed -n 's/.*crossings=\([0-9.]*\).*/\1/p')
  awk -v r="$rms" 'BEGIN { exit !(r > 0.02) }' || fail "loop 2 is silent after the restart (rms $rms, $how)"
  awk -v c="$crossings" 'BEGIN { exit !(c > 840 && c < 920) }' \
    || fail "loop 2 does not play the 440 Hz tone ($crossings crossings/s, $how)"
  kill -TERM "$app_pid"
  wait_for_exit "back_$how"
done
rm -f "$YEMT_SETTINGS_DIR/first_run_bootstrap.json"

# 4: a device at 44.1 kHz gets the warning line, once.
kill -TERM "$jack_pid" && wait "$jack_pid" 2>/dev/null
jack_pid=""
start_jack 44100
write_settings
start_app rate44k 44100
kill -TERM "$app_pid"
wait_for_exit rate44k
[ "$(grep -c "warning: audio device runs at 44100.0 Hz; the looper works at 48000 Hz" "$work/rate44k.log")" = 1 ] \
  || fail "no single rate warning at 44.1 kHz"

echo "PASS (screenshot: $work/standalone_app.png)"
