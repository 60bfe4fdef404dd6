#!/usr/bin/env bash
# Installs what is missing, checks the sources' formatting, builds everything
# and runs every test.
#   1. a ThreadSanitizer build runs the tests that cross threads (*_concurrency_test.cpp),
#      while the release build compiles;
#   2. the release build runs the whole suite (its summary line ends the output).
# Both builds treat warnings in the project's own code as errors and keep only
# line tables as debug information (enough for stack traces, much faster to link).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
# Formatting first: it takes seconds and says which files to run --fix on.
bash scripts/check-format.sh

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

# Only the test executables (there, the concurrency tests) and what they link:
# not the app, the benchmarks or the tools of the ordinary build's tests.
bash scripts/build.sh build-tsan -DYEMT_SANITIZE=thread -DYEMT_BUILD_BENCHMARKS=OFF -DYEMT_WERROR=ON \
  -DYEMT_DEBUG_INFO=lines -- yemt_tests

# The concurrency tests spend about half their time waiting on other threads,
# so they run while the release build compiles: on a small machine that
# fills the cores the tests leave idle. Their report follows the build's.
tsan_log=build-tsan/ctest.log
rm -f "$tsan_log"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan -j "$jobs" --timeout 600 >"$tsan_log" 2>&1 &
tsan_pid=$!
# A failed build ends the command: the tests are ended with it (by their id).
trap 'kill "$tsan_pid" 2>/dev/null || true' EXIT

# Everything the tests run, which is all but the benchmarks (scripts/run.sh
# builds those).
bash scripts/build.sh build -DYEMT_WERROR=ON -DYEMT_DEBUG_INFO=lines -- yemt_test_suite

tsan_status=0
wait "$tsan_pid" || tsan_status=$?
trap - EXIT
echo "[test] the ThreadSanitizer build's tests:"
cat "$tsan_log"
if [ "$tsan_status" -ne 0 ]; then
  echo "[test] the ThreadSanitizer build's tests failed (status $tsan_status)"
  exit "$tsan_status"
fi

# Two tests more than cores: the app tests (tests/processor/CMakeLists.txt)
# spend most of their time waiting on the app they drive.
ctest --test-dir build -j $((jobs + 2)) --timeout 600
