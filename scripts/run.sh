#!/usr/bin/env bash
# Installs what is missing, builds the looper and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh build

app=$(find build -path '*Standalone/YEMT' -type f -perm -u+x 2>/dev/null | head -n 1)
if [ -n "$app" ]; then
  exec "$app" "$@"
fi
# No stand-alone application in this build yet: show what the engine costs.
exec build/bench/yemt_bench --benchmark_filter='Engine' "$@"
