#!/usr/bin/env bash
# Runs the tests beside BUSY processes that keep a core each busy, to see on
# any machine what a loaded one (a CI runner shared with other jobs, a laptop
# compiling) does to them.
#   scripts/test-under-load.sh BUSY                       # the test command (scripts/test.sh)
#   scripts/test-under-load.sh BUSY BUILD_DIR [CTEST ARGS...]
#                                         # ctest in an existing build folder, e.g.
#                                         # build-tsan -R RuntimeFlood --repeat until-fail:20
#   scripts/test-under-load.sh BUSY -- COMMAND [ARGS...]  # any command
# It reports the wall time and the load average seen during the run (the
# one-minute figure, sampled every 5 s), and ends the busy processes, each by
# its own id, when the run ends or is interrupted. Its status is the run's.
set -uo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '2,8p' "$0" >&2
  exit 2
}

[ $# -ge 1 ] || usage
busy=$1
shift
case "$busy" in '' | *[!0-9]*) usage ;; esac

if [ $# -eq 0 ]; then
  command=(bash scripts/test.sh)
elif [ "$1" = "--" ]; then
  shift
  [ $# -ge 1 ] || usage
  command=("$@")
elif [ -d "$1" ]; then
  build_dir=$1
  shift
  command=(ctest --test-dir "$build_dir" --output-on-failure "$@")
else
  echo "test-under-load: no build folder $1" >&2
  usage
fi

busy_pids=()
sampler_pid=""
run_pid=""
samples=$(mktemp)

cleanup() {
  local p
  # The run is a process group of its own (set -m below): an interrupted
  # run's ctest and tests end with it.
  [ -n "$run_pid" ] && kill -TERM -- -"$run_pid" 2>/dev/null
  for p in "${busy_pids[@]}" $sampler_pid; do kill "$p" 2>/dev/null; done
  for p in "${busy_pids[@]}" $sampler_pid $run_pid; do wait "$p" 2>/dev/null; done
  busy_pids=() sampler_pid="" run_pid=""
  rm -f "$samples"
}
trap cleanup EXIT
trap 'echo "[under load] interrupted"; exit 130' INT
trap 'echo "[under load] terminated"; exit 143' TERM

# Plain shell loops: nothing to install, and each holds one core while it can.
for ((i = 0; i < busy; ++i)); do
  bash -c 'trap "exit 0" TERM; while :; do :; done' &
  busy_pids+=($!)
done

(
  nap=""
  trap 'kill $nap 2>/dev/null; exit 0' TERM
  while :; do
    cut -d' ' -f1 /proc/loadavg >>"$samples"
    sleep 5 &
    nap=$!
    wait "$nap"
  done
) &
sampler_pid=$!

echo "[under load] ${busy} busy processes on $(nproc) cores: ${command[*]}"
started=$(date +%s)
# In the background so that an interrupt reaches the trap at once; in a
# process group of its own so that the trap can end all of it.
set -m
"${command[@]}" &
run_pid=$!
set +m
wait "$run_pid"
status=$?
run_pid=""
elapsed=$(($(date +%s) - started))

cut -d' ' -f1 /proc/loadavg >>"$samples"
load=$(awk 'NR == 1 { min = max = $1 } { sum += $1; if ($1 < min) min = $1; if ($1 > max) max = $1 }
            END { if (NR) printf "mean %.1f, min %.1f, max %.1f over %d samples", sum / NR, min, max, NR }' "$samples")
printf '[under load] status %d after %dm%02ds (%d s) with %d busy processes; load average (1 min) %s\n' \
  "$status" $((elapsed / 60)) $((elapsed % 60)) "$elapsed" "$busy" "$load"
exit "$status"
