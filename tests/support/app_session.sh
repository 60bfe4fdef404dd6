# The set-up the stand-alone app's tests share, sourced by each of them: a
# work folder with a private home and settings folder, an X server of its own
# (Xvfb, 1280 x 1024, no window manager), a private JACK server on the dummy
# back end, the app's audio settings, waits on conditions and one cleanup that
# ends whatever the test started.
#
#   source app_session.sh
#   app_session_begin WORKDIR NAME   # folders, HOME, YEMT_SETTINGS_DIR, Xvfb
#   app_jack_start [RATE]            # jackd -d dummy at RATE (48000), 256 frames
#                                    #   (synchronous when app_jack_sync=1)
#   app_jack_fresh [RATE]            # the same after stopping the one running
#   app_write_settings               # JACK at 48 kHz / 256 frames, input unmuted
#   app_start APP LOG [RATE]         # the app, waited on until its device runs
#   app_wait_for SECONDS COMMAND...  # polls COMMAND until it succeeds
#   app_wait_for_text FILE TEXT WHAT # polls FILE for TEXT, else fails with WHAT
#                                    #   (at once when the app has exited)
#   app_file_has FILE TEXT           # whether FILE holds TEXT (no process)
#   app_settings_has FILE TEXT       # the same for a settings file's names and
#                                    #   small values (not the state's text)
#   app_count_in FILE TEXT           # sets app_count to TEXT's count in FILE
#   app_nap                          # the polls' pause (no process)
#   app_wait_for_exit LOG            # the app quits cleanly (status 0, destroyed)
#   app_find_window REGEX [OPTS...]  # a window's id in app_window_id (xdotool
#                                    #   search OPTS --name REGEX): status 0
#                                    #   found, 1 none, 2 not known yet
#   app_dialog_open TITLE, app_dialog_gone TITLE, app_dialog_found TITLE
#                                    # a dialog's state (found: its geometry)
#   app_tone_start PROBE OUT         # a JACK client's tone into the app, until
#   app_tone_stop                    #   app_tone_stop ends it
#   fail MESSAGE                     # prints the logs and exits 1
#
# Every wait polls for its condition; the deadlines (app_hang_limit) only turn
# a hang into a failure, far beyond what a loaded 2-core machine takes for any
# one step, and inside the tests' CTest limits. A poll starts no process (a
# grep and a sleep 20 times a second were half the CPU time of these tests:
# each start of a program costs milliseconds of page faults here); the
# conditions tests pass to app_wait_for should be shell functions and
# builtins where they can. A wait on something that has
# already died (the app, the JACK server) fails at once. app_pid, jack_pid
# and the pids added to app_extra_pids are ended at exit, each by its own id.

app_hang_limit=120
source "$(dirname "${BASH_SOURCE[0]}")/dump_stacks.sh"

app_pid="" jack_pid="" xvfb_pid="" app_extra_pids=""

app_session_cleanup() {
  local p
  for p in $app_extra_pids; do kill -TERM "$p" 2>/dev/null; done
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
  [ -n "$jack_pid" ] && kill -TERM "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
}

fail() {
  echo "FAIL: $*"
  local f
  for f in "$work"/*.log "$work"/*.out; do [ -f "$f" ] && { echo "--- $f"; tail -60 "$f"; }; done
  exit 1
}

# 50 ms: a read that times out on a FIFO this shell holds open for both
# reading and writing, so nothing ever arrives (sleep would be a process).
app_nap_fd=""
app_nap() {
  if [ -z "$app_nap_fd" ]; then
    local fifo
    fifo=$(mktemp -u "${TMPDIR:-/tmp}/yemt_app_nap.XXXXXX")
    mkfifo "$fifo" && exec {app_nap_fd}<>"$fifo"
    rm -f "$fifo"
    [ -n "$app_nap_fd" ] || { sleep 0.05; return 0; }
  fi
  read -r -t 0.05 -u "$app_nap_fd" _ || true
}

# The files polled are logs and settings of a few kilobytes: reading one
# whole into the shell costs far less than starting grep.
app_file_text=""
app_read_file() {  # file
  app_file_text=""
  [ -f "$1" ] || return 1
  IFS= read -r -d '' app_file_text 2>/dev/null <"$1"
  return 0
}

app_file_has() {  # file text
  app_read_file "$1" && [[ $app_file_text == *"$2"* ]]
}

# Whether the settings file holds TEXT among its values' names and small
# values: JUCE's wrapper keeps a few kilobytes of settings there beside the
# looper's state, whose value is tens of megabytes on one line, which a grep
# reads whole (2 CPU-seconds and 30,000 page faults each time). Every name,
# the state's too, lies in the file's first 64 kB.
app_settings_has() {  # file text
  local head=""
  [ -f "$1" ] || return 1
  IFS= read -r -N 65536 -d '' head <"$1" 2>/dev/null
  [[ $head == *"$2"* ]]
}

app_count=0
app_count_in() {  # file text
  app_count=0
  [ -n "$2" ] && app_read_file "$1" || return 0
  local rest=${app_file_text//"$2"/}
  app_count=$(((${#app_file_text} - ${#rest}) / ${#2}))
}

app_wait_for() {  # seconds command...
  local limit=$1; shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    app_nap
  done
}

app_wait_for_text() {  # file text what [seconds]
  local deadline=$((SECONDS + ${4:-$app_hang_limit}))
  until app_file_has "$1" "$2"; do
    if [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null; then
      app_file_has "$1" "$2" && return 0
      fail "$3 (the app exited)"
    fi
    [ "$SECONDS" -lt "$deadline" ] || fail "$3"
    app_nap
  done
}

app_session_begin() {  # workdir name
  work=$1
  rm -rf "$work"
  mkdir -p "$work/home/.config" "$work/settings"
  export HOME="$work/home"
  unset XDG_CONFIG_HOME
  export YEMT_SETTINGS_DIR="$work/settings"
  export JACK_DEFAULT_SERVER="yemt_${2}_$$"
  settings="$HOME/.config/YEMT.settings"
  trap app_session_cleanup EXIT
  # A test ended by a signal (an interrupted run) still stops its app, JACK
  # server and X server: bash runs the EXIT trap only on a normal exit.
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM

  # An X server of our own; it tells its display number once it listens.
  local fifo="$work/xvfb.display"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 3>"$fifo" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local display=""
  read -r -t "$app_hang_limit" display <"$fifo"
  rm -f "$fifo"
  [ -n "$display" ] || fail "Xvfb did not start"
  export DISPLAY=":$display"
}

# In its default (asynchronous) mode the server skips the cycles of a client
# that is late, which a loaded machine without real-time scheduling makes
# common: a test that compares the frames one client saw with what another
# did (a take against the stretch a counting client played) sets
# app_jack_sync=1, and the server then waits for every client in every cycle.
app_jack_sync=""
app_jack_start() {  # [rate]
  # The client timeout is long: on a loaded machine without real-time
  # scheduling a late cycle must not get a client thrown out of the graph.
  jackd --no-realtime ${app_jack_sync:+--sync} -n "$JACK_DEFAULT_SERVER" -t 10000 -d dummy -r "${1:-48000}" -p 256 \
    >>"$work/jackd.log" 2>&1 &
  jack_pid=$!
  # A server that cannot start (no jackd, no shared memory) fails the test at
  # once; the deadline only turns a hang into a failure.
  local deadline=$((SECONDS + app_hang_limit))
  until jack_lsp >/dev/null 2>&1; do
    kill -0 "$jack_pid" 2>/dev/null || fail "the JACK server (jackd) exited at start-up at ${1:-48000} Hz"
    [ "$SECONDS" -lt "$deadline" ] || fail "JACK server did not start at ${1:-48000} Hz"
    app_nap
  done
}

app_jack_stop() {
  [ -n "$jack_pid" ] && kill -TERM "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
  jack_pid=""
}

# A server for each app instance where a test starts the app again: when a
# client leaves while the machine is overloaded, the dummy server can time
# out taking it out of its graph ("ClientDeactivate wait error") and then
# fails every cycle after ("Process error"), so the next instance on that
# server would get a handful of cycles and record silence.
app_jack_fresh() {  # [rate]
  app_jack_stop
  app_jack_start "$@"
}

app_write_settings() {
  # A saved audio setup naming JACK (the default device type is ALSA, which
  # has no devices here) and the input unmuted so a client's tone passes.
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

app_device_running() {  # log rate
  app_file_has "$1" "prepareToPlay wrapper=standalone sampleRate=$2.000"
}

app_start() {  # app log-name [rate]
  "$1" >"$work/$2.log" 2>&1 &
  app_pid=$!
  local deadline=$((SECONDS + app_hang_limit))
  until app_device_running "$work/$2.log" "${3:-48000}"; do
    kill -0 "$app_pid" 2>/dev/null || fail "app exited during start-up ($2)"
    [ "$SECONDS" -lt "$deadline" ] || fail "app did not start its audio device ($2)"
    app_nap
  done
}

# The tone plays until the test has seen what it waits for (a take done, a
# script's line), not for a guessed number of seconds: on a loaded machine
# the steps before may take longer than any such guess. The probe's length is
# only a cap far beyond the test's own timeout.
app_tone_pid=""
app_tone_start() {  # probe out-file
  "$1" YEMT 900 >"$2" 2>&1 &
  app_tone_pid=$!
  app_extra_pids="$app_tone_pid"
  app_wait_for_text "$2" connected "the tone client did not connect"
}

app_tone_stop() {
  kill -TERM "$app_tone_pid"
  wait "$app_tone_pid" || fail "the tone client failed"
  app_tone_pid="" app_extra_pids=""
}

app_wait_for_exit() {  # log-name
  app_wait_for "$app_hang_limit" eval '! kill -0 "$app_pid" 2>/dev/null' || { dump_stacks "$app_pid"; fail "app did not quit ($1)"; }
  wait "$app_pid"
  local rc=$?
  app_pid=""
  [ "$rc" -eq 0 ] || fail "app exit status $rc ($1)"
  grep -q "processor dtor complete" "$work/$1.log" || fail "processor not destroyed ($1)"
  grep -q "app shutdown complete" "$work/$1.log" || fail "app did not shut down ($1)"
}

# A search walks every window, and one that closes meanwhile (a transient
# window of the app's) ends it with an X error and no result: that is "not
# known yet" (status 2), never "no such window" (1), so a wait for a window
# to open or to close asks again.
app_window_id=""
app_find_window() {  # regex [search options...]
  local out
  app_window_id=""
  out=$(xdotool search "${@:2}" --name "$1" 2>&1)
  case "$out" in *"X Error"* | *"BadWindow"*) return 2 ;; esac
  app_window_id=${out%%$'\n'*}
  [ -n "$app_window_id" ]
}

# Dialogs by title: open, gone, and found with their geometry (the shell
# variables of xdotool getwindowgeometry --shell in app_dialog_geometry,
# app_window_id its id), each read while the dialog stays.
app_dialog_open() { app_find_window "^$1\$"; }
app_dialog_gone() {
  app_find_window "^$1\$"
  [ $? -eq 1 ]
}
app_dialog_geometry=""
app_dialog_found() {  # title
  app_find_window "^$1\$" && app_dialog_geometry=$(xdotool getwindowgeometry --shell "$app_window_id" 2>/dev/null) \
    && [[ $app_dialog_geometry == *HEIGHT=* ]]
}
