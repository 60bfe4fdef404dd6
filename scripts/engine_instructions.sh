#!/usr/bin/env bash
# Instructions per second of audio spent in LoopEngine::process, counted by
# valgrind's callgrind (the count, unlike a timing, does not move with the load
# on a shared machine). Renders each scene of bench/engine_scene_program.cpp for
# a fixed length and collects only inside LoopEngine::process.
#   scripts/engine_instructions.sh [build-folder] [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
seconds=${2:-2}
program=$build_dir/bench/yemt_engine_scene
[ -x "$program" ] || { echo "build $program first (target yemt_engine_scene)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-8s %6s %14s %12s\n' scene block 'instructions' 'M per s'
for block in 1024 256; do
  for scene in rate1 mixed overdub full; do
    out=$work/$scene-$block.out
    valgrind --tool=callgrind --callgrind-out-file="$out" \
      --toggle-collect='yemt::LoopEngine::process(*' \
      "$program" "$scene" "$block" "$seconds" >"$work/log" 2>&1 ||
      { cat "$work/log" >&2; exit 1; }
    # Rendered length: whole blocks only.
    rendered=$(sed -n 's/.*rendered (\([0-9.]*\) s).*/\1/p' "$work/log")
    total=$(sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$out")
    [ -n "$total" ] || total=$(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$out")
    awk -v s="$scene" -v b="$block" -v t="$total" -v r="$rendered" \
      'BEGIN { printf "%-8s %6d %14.0f %12.1f\n", s, b, t, t / r / 1e6 }'
  done
done
