#!/usr/bin/env bash
# One format of the looper's plug-in in Ardour (ardour_host.lua says what each
# step checks), loaded from the prefix host.install installed into:
#   create  a session: input through the looper, host parameters set and
#           saved, two instances, removal with no thread left behind;
#   reload  the saved session in a new process: the looper comes back
#           with the values the host set (saved again, host_state.py reads
#           them in the state);
#   midi_track  a second session, the looper as a MIDI track's instrument;
#   sync    the session with a recorded loop put into the looper's saved
#           state (host_state.py): it plays and stops with the transport,
#           and the host's Volume silences it; on the create step's audio
#           track (VST3) and as a MIDI track's instrument (both formats:
#           Ardour gives an LV2 plug-in the transport only there);
#   measure 16 loops playing: the figures (load, CPU, state, save, reload).
# Each step is a process of its own, as a user closes and opens a session.
# Usage: host_test.sh VST3|LV2 PREFIX WORK_DIR SOURCE_DIR
set -euo pipefail
format=$1
prefix=$2
work=$3
here=$4

fail() {
  echo "[host] FAIL $*"
  exit 1
}

rm -rf "$work"
mkdir -p "$work/home" "$work/settings"
# Ardour's configuration and plug-in caches, and the looper's settings, are
# the test's own.
export HOME=$work/home
export YEMT_SETTINGS_DIR=$work/settings
export VST3_PATH=$prefix/lib/vst3
export LV2_PATH=$prefix/lib/lv2
# No X server answers here: the plug-in runs headless, as in a host without
# its editor open (with DISPLAY unset JUCE would try ":0").
export DISPLAY=:32767
export YEMT_HOST_FORMAT=$format

if [ "$format" = VST3 ]; then
  # Ardour finds VST3 plug-ins through its scanner's cache; the scanner is a
  # program of Ardour's own that loads the bundle in a process of its own.
  LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$VST3_PATH/YEMT.vst3" \
    >"$work/scan.log" 2>&1 || { cat "$work/scan.log"; fail "Ardour's VST3 scanner could not load the bundle"; }
fi

# A failed step is reported and the next ones still run (each needs only
# the session its create or midi_track step saved): the test fails at the end.
failed=()
# step NAME INPUT [SESSION_DIR] (the create step's session when not given)
step() {
  local name=$1 input=$2 session=${3:-$work/session}
  local log
  log=$work/$(basename "$session")_$name.log
  echo "[host] step $name ($format, input: $input, $(basename "$session"))"
  # Line-buffered, so that a step that hangs has said how far it got.
  YEMT_HOST_STEP=$name YEMT_HOST_INPUT=$input YEMT_HOST_SESSION=$session \
    stdbuf -oL -eL ardour7-lua "$here/ardour_host.lua" >"$log" 2>&1 || true
  grep '^\[host\]' "$log" || true
  if ! grep -q "^\[host\] step $name passed" "$log"; then
    echo "[host] the step's whole output:"
    cat "$log"
    failed+=("$name ($(basename "$session"))")
  fi
}

step create "Sine Wave"
python3 "$here/host_state.py" size "$format" "$work/session" empty
step reload "Silence"
python3 "$here/host_state.py" values "$format" "$work/session" || failed+=("reload (values)")
if [ "$format" = VST3 ]; then
  python3 "$here/host_state.py" inject "$format" "$work/session" 1 stopped
  step sync "Silence"
fi
step midi_track "Silence" "$work/midi_session"
python3 "$here/host_state.py" inject "$format" "$work/midi_session" 1 stopped
step sync "Silence" "$work/midi_session"
python3 "$here/host_state.py" inject "$format" "$work/session" 16 playing
step measure "Silence"
python3 "$here/host_state.py" size "$format" "$work/session" 16_loops
[ ${#failed[@]} -eq 0 ] || fail "$format: steps ${failed[*]}"
echo "[host] $format passed"
