#!/usr/bin/env bash
# The stand-alone application end to end, under Xvfb with a private JACK
# server on the dummy back end, in three parts that CTest runs as three tests
# (each some eight starts and quits of the app at most, so that each one's
# limit holds on a loaded 2-core machine):
#  quits: 1. it starts, opens JACK at 48 kHz and runs its audio callback (a
#     probe client's tone comes back from the looper's output), and its
#     live-coding runtime answers HTTP on the loopback port it logged;
#     2. a window-manager close request quits it cleanly and saves the state
#     and the audio setup;
#     3. SIGTERM and SIGINT quit it the same way, state saved;
#     4. on a device at another rate than 48 kHz it logs one warning line.
#  take_close, take_term: 5. a take survives a restart: loop 2 records a JACK
#     client's tone, the app quits (by a close request, or by SIGTERM),
#     starts again and loop 2 plays the tone by itself (the client now feeds
#     silence); the saved state is restored once;
#  take_term also: 6. quits right after a start, before or after the session
#     came back, keep the take.
# A screenshot of the running window is left in the work folder. The X and
# JACK servers are its own (tests/support/app_session.sh).
# The take is recorded by a script sent to the app's live-coding runtime
# (RUNNER), as a musician would run it from the browser.
# Usage: standalone_app_test.sh APP CLOSER PROBE RUNNER WORKDIR PART
set -u
app=$1 closer=$2 probe=$3 runner=$4 work=$5 part=$6
source "$(dirname "$0")/../../support/app_session.sh"
app_session_begin "$work" app_test

# (the X server runs with -noreset, so the atoms outlive this client)
"$closer" --prepare || fail "no X display"

state_saved() { app_settings_has "$settings" 'name="filterState"'; }

quits() {
  # 1 and 2: run, probe the audio path, screenshot, close request.
  app_jack_start 48000
  app_write_settings
  app_start "$app" close
  out=$("$probe" YEMT 2) || fail "JACK probe failed: $out"
  echo "probe: $(echo "$out" | tail -1)"
  rms=$(echo "$out" | sed -n 's/.*rms=\([0-9.]*\).*/\1/p')
  awk -v r="$rms" 'BEGIN { exit !(r > 0.02) }' || fail "no tone back from the looper (rms $rms)"
  web_port=$(sed -n 's/.*\[vova\] start success host=127.0.0.1 port=\([0-9]*\).*/\1/p' "$work/close.log")
  [ -n "$web_port" ] || fail "live-coding runtime did not start"
  exec 3<>"/dev/tcp/127.0.0.1/$web_port" || fail "runtime port $web_port refused the connection"
  printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nConnection: close\r\n\r\n' "$web_port" >&3
  read -r -t "$app_hang_limit" status_line <&3
  exec 3<&-
  case "$status_line" in "HTTP/1.1 200"*) ;; *) fail "runtime answered: $status_line" ;; esac

  xwd -root -silent | convert xwd:- "$work/standalone_app.png" || fail "screenshot failed"
  "$closer" YEMT || fail "no YEMT window to close"
  app_wait_for_exit close
  state_saved || fail "close request did not save the state"
  app_settings_has "$settings" 'deviceType="JACK"' || fail "the quit lost the saved audio setup"

  # 3: SIGTERM and SIGINT quit politely, saving the state.
  for sig in TERM INT; do
    app_write_settings
    app_jack_fresh
    app_start "$app" "sig$sig"
    kill -"$sig" "$app_pid"
    app_wait_for_exit "sig$sig"
    grep -q "quit requested by signal" "$work/sig$sig.log" || fail "SIG$sig not taken as a quit request"
    state_saved || fail "SIG$sig did not save the state"
  done

  grep -q "warning: audio device runs at" "$work/close.log" && fail "rate warning at 48 kHz"

  # 4: a device at 44.1 kHz gets the warning line, once.
  app_jack_stop
  app_jack_start 44100
  app_write_settings
  app_start "$app" rate44k 44100
  kill -TERM "$app_pid"
  app_wait_for_exit rate44k
  [ "$(grep -c "warning: audio device runs at 44100.0 Hz; the looper works at 48000 Hz" "$work/rate44k.log")" = 1 ] \
    || fail "no single rate warning at 44.1 kHz"
}

take_survives_restart() {  # close or TERM
  how=$1
  # 5: loop 2 records the tone and comes back after a restart. The first-run
  # sample is marked as loaded, so loop 1 stays silent and only loop 2 can sound.
  echo '{"default_flute_loaded": true}' >"$YEMT_SETTINGS_DIR/first_run_bootstrap.json"
  app_write_settings
  app_jack_fresh
  app_start "$app" "take_$how"
  app_wait_for_text "$work/take_$how.log" "[vova] start success" "live-coding runtime did not start ($how)"
  port=$(sed -n 's/.*\[vova\] start success host=127.0.0.1 port=\([0-9]*\).*/\1/p' "$work/take_$how.log" | head -1)
  app_tone_start "$probe" "$work/take_probe_$how.out"
  # The take lasts a window and a quarter of the loop's own travel, not a span
  # of the clock: on a loaded machine the audio thread misses cycles.
  script='id = o.create{seconds = 2} assert(o.record(id, true)) clock.run(function() local passes, last = 0, o.get(id).pos_norm while passes < 1.25 do clock.sleep(0.02) local now = o.get(id).pos_norm passes = passes + (now - last) % 1 last = now end assert(o.record(id, false)) assert(o.play(id, true)) print("recorded loop " .. id) end)'
  "$runner" "$port" "$script" "recorded loop 2" >"$work/take_run_$how.out" 2>&1 \
    || fail "loop 2 was not recorded ($how): $(cat "$work/take_run_$how.out")"
  app_tone_stop
  if [ "$how" = close ]; then "$closer" YEMT || fail "no YEMT window to close"; else kill -TERM "$app_pid"; fi
  app_wait_for_exit "take_$how"
  state_saved || fail "the take was not saved ($how)"

  app_jack_fresh
  app_start "$app" "back_$how"
  # (the loops come back once the window has painted)
  app_wait_for_text "$work/back_$how.log" "[save] set_state restored=2 skipped=0" "the loops were not restored ($how)"
  # Only this program's codec reads the saved state: JUCE's wrapper must not
  # find it and restore it a second time.
  [ "$(grep -c "set_state begin" "$work/back_$how.log")" = 1 ] || fail "the saved state was restored twice ($how)"
  out=$("$probe" YEMT 2 silent) || fail "JACK probe failed: $out"
  echo "loop 2 after restart ($how): $(echo "$out" | tail -1)"
  rms=$(echo "$out" | sed -n 's/.*rms=\([0-9.]*\).*/\1/p')
  pitch=$(echo "$out" | sed -n 's/.*pitch=\([0-9.]*\).*/\1/p')
  awk -v r="$rms" 'BEGIN { exit !(r > 0.02) }' || fail "loop 2 is silent after the restart (rms $rms, $how)"
  awk -v p="$pitch" 'BEGIN { exit !(p > 430 && p < 450) }' \
    || fail "loop 2 does not play the 440 Hz tone ($pitch Hz, $how)"
  kill -TERM "$app_pid"
  app_wait_for_exit "back_$how"
}

quick_quits_keep_the_take() {
  # 6: quits right after the start, whether before or after the session came
  # back, rewrite the settings file (window position, audio setup) and lose
  # nothing: the next start plays the take again.
  for quick in 1 2; do
    app_jack_fresh
    app_start "$app" "quick_$quick"
    kill -TERM "$app_pid"
    app_wait_for_exit "quick_$quick"
    app_settings_has "$settings" 'name="windowX"' || fail "the settings file was not written at the quit ($quick)"
  done
  grep -h -E "not restored yet|set_state restored" "$work"/quick_*.log
  app_jack_fresh
  app_start "$app" after_quick
  app_wait_for_text "$work/after_quick.log" "[save] set_state restored=2 skipped=0" "the loops were lost by quick quits"
  out=$("$probe" YEMT 2 silent) || fail "JACK probe failed: $out"
  rms=$(echo "$out" | sed -n 's/.*rms=\([0-9.]*\).*/\1/p')
  awk -v r="$rms" 'BEGIN { exit !(r > 0.02) }' || fail "loop 2 is silent after quick quits (rms $rms)"
  kill -TERM "$app_pid"
  app_wait_for_exit after_quick
}

case "$part" in
  quits) quits; echo "screenshot: $work/standalone_app.png" ;;
  take_close) take_survives_restart close ;;
  take_term) take_survives_restart TERM; quick_quits_keep_the_take ;;
  *) fail "unknown part $part" ;;
esac

echo PASS
