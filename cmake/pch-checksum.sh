#!/usr/bin/env bash
# Compiler launcher of the targets that make a precompiled header:
#   pch-checksum.sh <launcher...> -- <compiler> <arguments...>
# Runs the compile; when it wrote a precompiled header X.gch, writes X.gch.sum,
# a checksum of the preprocessed header. GCC's .gch files differ in a few bytes
# from one build to the next, so ccache (told to use the .sum) would otherwise
# never find an object compiled against one in its cache.
set -euo pipefail

launcher=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do launcher+=("$1"); shift; done
shift
"${launcher[@]}" "$@"

output=
args=()
while [ $# -gt 0 ]; do
  case $1 in
    -o) output=$2; shift 2 ;;
    -MD | -MMD) shift ;;
    -MF | -MT | -MQ) shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
case $output in
  *.gch) "${args[@]}" -E -P | sha256sum > "$output.sum" ;;
esac
