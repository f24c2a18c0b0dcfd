#!/usr/bin/env bash
# Checks that every C and C++ source of the tree is as clang-format (the
# committed .clang-format) writes it; lists the files that are not and exits
# 1. With --fix, formats them in place instead.
#
# usage: scripts/format-check.sh [--fix] [FILE...]
set -euo pipefail
cd "$(dirname "$0")/.."
fix=0
if [ "${1:-}" = "--fix" ]; then fix=1; shift; fi
command -v clang-format >/dev/null || { echo "format-check: clang-format is not installed" >&2; exit 2; }
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
fi
if [ "$fix" = 1 ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  if ! clang-format "$f" | cmp -s - "$f"; then bad+=("$f"); fi
done
if [ ${#bad[@]} -gt 0 ]; then
  printf 'format-check: not as clang-format writes it: %s\n' "${bad[@]}" >&2
  echo "format-check: run scripts/format-check.sh --fix to format them" >&2
  exit 1
fi
echo "format-check: ${#files[@]} files as clang-format writes them"
