#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   1. a ThreadSanitizer build runs the tests that cross threads (*_concurrency_test.cpp);
#   2. the release build runs the whole suite (its summary line ends the output).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

bash scripts/build.sh build-tsan -DYEMT_SANITIZE=thread -DYEMT_BUILD_BENCHMARKS=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan -j "$jobs" --timeout 600

bash scripts/build.sh build
ctest --test-dir build -j "$jobs" --timeout 600
