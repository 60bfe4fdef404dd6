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
jackd --no-realtime -n "$server" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jack_pid=$!
trap 'kill -TERM "$jack_pid" 2>/dev/null; wait "$jack_pid" 2>/dev/null' EXIT
# Until the server answers; the common hang limit (120 s) only turns a server
# that never comes up into a failure.
for _ in $(seq 1200); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jack_lsp >/dev/null 2>&1 || { echo "jackd did not come up"; cat "$work/jackd.log"; exit 1; }
"$driver" "$@" >"$work/driver.log" 2>&1
rc=$?
grep -v '^\[' "$work/driver.log"
[ "$rc" -eq 0 ] || { echo "--- driver log"; cat "$work/driver.log"; echo "--- jackd"; cat "$work/jackd.log"; exit 1; }
echo PASS
