#!/usr/bin/env bash
# Runs the Linux host-level suite under valgrind memcheck: the test binary
# loads the module with dlopen, so every export, open, listing, extraction
# and close is checked. Fails on any memory error and on any byte definitely
# or indirectly lost.
#
# Usage: scripts/valgrind-host.sh [BIN_FOLDER] [gtest arguments...]
#   BIN_FOLDER defaults to build/linux/bin (vusk_host_test and vusk.wcx).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/linux/bin}
shift || true
test_binary=$bin/vusk_host_test
if [ ! -x "$test_binary" ]; then
  echo "valgrind-host: $test_binary not found; build the linux preset first" >&2
  exit 2
fi
if ! command -v valgrind >/dev/null; then
  echo "valgrind-host: valgrind is not installed (scripts/install-deps.sh)" >&2
  exit 2
fi

log=$(mktemp "${TMPDIR:-/tmp}/vusk-valgrind.XXXXXX")
supp=$(mktemp "${TMPDIR:-/tmp}/vusk-valgrind-supp.XXXXXX")
trap 'rm -f "$log" "$supp"' EXIT
# GoogleTest names a test parameter that has no printer by dumping its bytes,
# padding included: the framework reading its own memory, not ours.
cat >"$supp" <<'SUPP'
{
   gtest-prints-parameter-padding-cond
   Memcheck:Cond
   ...
   fun:*PrintBytesInObjectTo*
}
{
   gtest-prints-parameter-padding-value
   Memcheck:Value8
   ...
   fun:*PrintBytesInObjectTo*
}
SUPP

set +e
valgrind --tool=memcheck --leak-check=full \
  --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
  --error-exitcode=1 --track-origins=yes --num-callers=30 \
  --suppressions="$supp" --log-file="$log" \
  "$test_binary" --gtest_brief=1 "$@"
status=$?
set -e

grep -E 'ERROR SUMMARY|definitely lost|indirectly lost|no leaks are possible' "$log" |
  sed 's/^==[0-9]*== */valgrind: /' || true
if [ "$status" -ne 0 ]; then
  cat "$log" >&2
  echo "valgrind-host: failed (exit $status)" >&2
  exit 1
fi
echo "valgrind-host: no errors, nothing definitely or indirectly lost"
