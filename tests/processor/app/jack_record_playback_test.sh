#!/usr/bin/env bash
# Runs the JACK record-and-playback check against a private JACK server on the
# dummy back end. Usage: jack_record_playback_test.sh DRIVER WORKDIR [DRIVER ARGS...]
set -u
driver=$1 work=$2
shift 2
rm -rf "$work"
mkdir -p "$work/settings"
export YEMT_SETTINGS_DIR="$work/settings"
server="yemt_record_test_$$"
export JACK_DEFAULT_SERVER="$server"
# The client timeout is long, as in tests/support/app_session.sh: on a loaded
# machine without real-time scheduling a late cycle must not get a client
# thrown out of the graph (its callbacks would stop for good).
jackd --no-realtime -n "$server" -t 10000 -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jack_pid=$!
trap 'kill -TERM "$jack_pid" 2>/dev/null; wait "$jack_pid" 2>/dev/null' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
# Until the server answers; the common hang limit (120 s) only turns a server
# that never comes up into a failure.
for _ in $(seq 1200); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jack_lsp >/dev/null 2>&1 || { echo "jackd did not come up"; cat "$work/jackd.log"; exit 1; }
source "$(dirname "$0")/../../support/dump_stacks.sh"
# Its own waits end on conditions, each within the hang limit; one that hangs
# inside JACK or JUCE is shown with its stacks before the CTest limit ends it.
"$driver" "$@" >"$work/driver.log" 2>&1 &
driver_pid=$!
deadline=$((SECONDS + 420))
while kill -0 "$driver_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
if kill -0 "$driver_pid" 2>/dev/null; then
  echo "the driver hangs"; cat "$work/driver.log"; echo "--- jackd"; cat "$work/jackd.log"
  dump_stacks "$driver_pid"
  kill -KILL "$driver_pid"
  exit 1
fi
wait "$driver_pid"
rc=$?
grep -v '^\[' "$work/driver.log"
[ "$rc" -eq 0 ] || { echo "--- driver log"; cat "$work/driver.log"; echo "--- jackd"; cat "$work/jackd.log"; exit 1; }
echo PASS
