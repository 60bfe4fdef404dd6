#!/usr/bin/env bash
# Configures and builds one build folder.
#   scripts/build.sh <build-folder> [extra cmake arguments...] [-- <targets...>]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=$1; shift
cmake_args=()
targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then shift; targets=("$@"); break; fi
  cmake_args+=("$1"); shift
done

# YEMT_JOBS caps the parallel compile jobs (several builds may share a machine).
jobs=${YEMT_JOBS:-$(nproc)}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}"
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$build_dir" -j "$jobs" --target "${targets[@]}"
else
  cmake --build "$build_dir" -j "$jobs"
fi
