#!/usr/bin/env bash
# Installs what is missing, checks the sources' formatting, builds everything
# and runs every test.
#   1. a ThreadSanitizer build runs the tests that cross threads (*_concurrency_test.cpp);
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
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan -j "$jobs" --timeout 600

bash scripts/build.sh build -DYEMT_WERROR=ON -DYEMT_DEBUG_INFO=lines
ctest --test-dir build -j "$jobs" --timeout 600
