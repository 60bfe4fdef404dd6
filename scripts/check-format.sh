#!/usr/bin/env bash
# Checks that the project's own C++ sources are formatted as .clang-format says,
# with Debian's clang-format 14. Lists every file that would change and exits 1
# when there is one; node_modules, build folders and generated sources are never
# looked at (only files git tracks, or would track, below the source folders).
#   scripts/check-format.sh          check
#   scripts/check-format.sh --fix    format those files in place
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
[ "${1:-}" = "--fix" ] && fix=1

clang_format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$clang_format" ]; then
  echo "check-format: clang-format is missing (Debian package clang-format)" >&2
  exit 2
fi
if ! "$clang_format" --version | grep -q 'version 14\.'; then
  echo "check-format: $("$clang_format" --version) is not clang-format 14; results may differ" >&2
fi

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
                       engine processor editor vova grid app tests bench |
                     grep -E '\.(cpp|h|hpp)$' | grep -v '/node_modules/' | sort -u)

if [ "$fix" -eq 1 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -r -n 16 -P "$(nproc)" "$clang_format" -i --style=file
  echo "check-format: formatted ${#files[@]} files"
  exit 0
fi

# Many files a clang-format process: it takes a tenth of a second to start,
# which over one process a file was most of the check's two minutes on two
# cores. --dry-run names each place that would change, as an error under
# --Werror.
report=$(printf '%s\0' "${files[@]}" | xargs -0 -r -n 32 -P "$(nproc)" \
  "$clang_format" --style=file --dry-run --Werror 2>&1) && status=0 || status=$?
unformatted=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)
if [ "$status" -ne 0 ] && [ -z "$unformatted" ]; then
  echo "$report" >&2
  echo "check-format: clang-format failed (status $status)" >&2
  exit 2
fi
if [ -n "$unformatted" ]; then
  echo "$unformatted"
  echo "check-format: $(echo "$unformatted" | wc -l) of ${#files[@]} files are not formatted" \
       "(scripts/check-format.sh --fix formats them)" >&2
  exit 1
fi
echo "check-format: all ${#files[@]} files formatted"
