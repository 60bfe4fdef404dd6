#!/usr/bin/env bash
# One format of the looper's plug-in in Ardour (ardour_host.lua says what each
# step checks), loaded from the prefix host.install installed into:
#   create  a session: input through the looper, host parameters set and
#           saved, two instances, removal with no thread left behind;
#   reload  the saved session in a new process: the looper comes back;
#   sync    the session with a recorded loop put into the looper's saved
#           state (host_state.py): it plays and stops with the transport,
#           and the host's Volume silences it;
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
export YEMT_HOST_SESSION=$work/session

if [ "$format" = VST3 ]; then
  # Ardour finds VST3 plug-ins through its scanner's cache; the scanner is a
  # program of Ardour's own that loads the bundle in a process of its own.
  LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$VST3_PATH/YEMT.vst3" \
    >"$work/scan.log" 2>&1 || { cat "$work/scan.log"; fail "Ardour's VST3 scanner could not load the bundle"; }
fi

# A failed step is reported and the next ones still run (each needs only
# the session the create step saved): the test fails at the end.
failed=()
step() {
  local name=$1 input=$2
  echo "[host] step $name ($format, input: $input)"
  # Line-buffered, so that a step that hangs has said how far it got.
  YEMT_HOST_STEP=$name YEMT_HOST_INPUT=$input \
    stdbuf -oL -eL ardour7-lua "$here/ardour_host.lua" >"$work/$name.log" 2>&1 || true
  grep '^\[host\]' "$work/$name.log" || true
  if ! grep -q "^\[host\] step $name passed" "$work/$name.log"; then
    echo "[host] the step's whole output:"
    cat "$work/$name.log"
    failed+=("$name")
  fi
}

step create "Sine Wave"
python3 "$here/host_state.py" size "$format" "$work/session" empty
step reload "Silence"
# DAW Sync is turned on through the host's parameter, which Ardour's Lua
# can set on a VST3 only: in an LV2 session the parameter the host saved
# (off) is not the loop's, and following the transport there is not yet
# shown to work, so the step runs on VST3 alone.
if [ "$format" = VST3 ]; then
  python3 "$here/host_state.py" inject "$format" "$work/session" 1 stopped
  step sync "Silence"
fi
python3 "$here/host_state.py" inject "$format" "$work/session" 16 playing
step measure "Silence"
python3 "$here/host_state.py" size "$format" "$work/session" 16_loops
[ ${#failed[@]} -eq 0 ] || fail "$format: steps ${failed[*]}"
echo "[host] $format passed"
