#!/usr/bin/env bash
# Starts and quits of the stand-alone app, many in a row, on a machine kept
# busy (two processes that never sleep beside the app, the JACK server and
# the X server): every quit ends the process, with status 0 and its state
# saved, within the quit's limit. A quit that takes longer has every thread
# of the app's stack dumped (where it hangs) and fails the test.
# The quits come at different moments (at once when the device runs, or up
# to a quarter second later) and by SIGTERM, SIGINT or a window-manager close
# request, in turn.
# Usage: quit_series_test.sh APP CLOSER WORKDIR [RUNS]
set -u
app=$1 closer=$2 work=$3 runs=${4:-20}
source "$(dirname "$0")/../../support/app_session.sh"
app_session_begin "$work" quit_series

# What the quit's limit guards is the process ending, not its speed: far
# beyond a loaded machine's quit (a few seconds), far below the hang limit.
quit_limit=60

# No first-run import: each start is the looper's empty first loop.
echo '{"default_flute_loaded": true}' >"$YEMT_SETTINGS_DIR/first_run_bootstrap.json"
"$closer" --prepare || fail "no X display"

# The load: two busy processes, ended with the test.
for _ in 1 2; do
  (while :; do :; done) &
  app_extra_pids="$app_extra_pids $!"
done

longest_ms=0
app_jack_start 48000
for run in $(seq 1 "$runs"); do
  # A server that a late client's exit left failing is replaced.
  jack_lsp >/dev/null 2>&1 || app_jack_fresh
  app_write_settings
  app_start "$app" "run$run"
  # Quits at once when the device runs, or up to a quarter second later.
  for _ in $(seq 1 $((run % 6))); do app_nap; done
  started=$(date +%s%N)
  case $((run % 3)) in
    0) "$closer" YEMT || fail "no YEMT window to close (run $run)" ;;
    1) kill -TERM "$app_pid" ;;
    2) kill -INT "$app_pid" ;;
  esac
  if ! app_wait_for "$quit_limit" eval '! kill -0 "$app_pid" 2>/dev/null'; then
    echo "quit $run did not end within $quit_limit s"
    dump_stacks "$app_pid"
    fail "the app did not end its quit (run $run of $runs)"
  fi
  quit_ms=$((($(date +%s%N) - started) / 1000000))
  [ "$quit_ms" -gt "$longest_ms" ] && longest_ms=$quit_ms
  wait "$app_pid"
  rc=$?
  app_pid=""
  [ "$rc" -eq 0 ] || fail "app exit status $rc (run $run)"
  app_file_has "$work/run$run.log" "app shutdown complete" || fail "the app did not shut down (run $run)"
  app_settings_has "$settings" 'name="filterState"' || fail "the quit did not save the state (run $run)"
done

echo "quit series: $runs runs, longest quit ${longest_ms} ms"
echo "PASS"
