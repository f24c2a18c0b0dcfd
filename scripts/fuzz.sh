#!/usr/bin/env bash
# Builds the package fuzzer (preset "fuzz", build/fuzz) and runs it for a
# bounded time. Fails on any finding: a crash, a sanitizer report, a leak, a
# timeout or an out-of-memory input. Prints one figures line at the end.
#
# Usage: scripts/fuzz.sh [SECONDS]   (default 60; CI uses 180)
# Environment: VUSK_JOBS (build jobs, as in every script),
#              VUSK_FUZZ_JOBS (parallel fuzzing processes, default 1).
set -euo pipefail

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/jobs.sh
build=$root/build/fuzz   # the fuzz preset's folder
fuzzers=${VUSK_FUZZ_JOBS:-1}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(vusk_jobs)" \
  --target vusk_fuzz vusk_fuzz_seeds vusk_module >/dev/null

seeds=$build/fuzz-seeds
corpus=$build/fuzz-corpus   # kept between runs: each run starts where the last stopped
findings=$build/fuzz-findings
log=$build/fuzz.log
rm -rf "$seeds" "$findings"
mkdir -p "$corpus" "$findings"
"$build/bin/vusk_fuzz_seeds" "$seeds" >/dev/null

# A RAM-backed work folder when there is one: the target writes every input
# and every extracted entry to disk.
work=${VUSK_FUZZ_WORK:-}
if [ -z "$work" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then work=/dev/shm; fi
export VUSK_FUZZ_WORK=${work:-${TMPDIR:-/tmp}}

fuzz_args=(
  -max_total_time="$seconds"
  -dict="$root/fuzz/vusk.dict"
  -timeout=10            # a hang on one input is a finding
  -rss_limit_mb=1024
  -malloc_limit_mb=128   # no single allocation this large for a small input
  -max_len=72000         # room for the 70,000-byte entry seed
  -artifact_prefix="$findings/"
  -print_final_stats=1
)
if [ "$fuzzers" -gt 1 ]; then
  fuzz_args+=(-fork="$fuzzers" -ignore_crashes=0)
fi

set +e
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  "$build/bin/vusk_fuzz" "${fuzz_args[@]}" "$corpus" "$seeds" >"$log" 2>&1
status=$?
set -e

executions=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
if [ -z "$executions" ]; then
  # Fork mode and aborted runs print no final stats; take the last status line.
  executions=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#' || true)
fi
corpus_size=$(find "$corpus" -type f | wc -l)
findings_count=$(find "$findings" -type f | wc -l)
if [ "$status" -ne 0 ] && [ "$findings_count" -eq 0 ]; then
  findings_count=1   # the fuzzer failed without writing an input
fi

if [ "$findings_count" -ne 0 ]; then
  grep -E 'ERROR|SUMMARY|vusk_fuzz:|runtime error' "$log" | head -20 >&2 || true
  echo "fuzz: inputs in $findings, full log in $log" >&2
  echo "fuzz: reproduce with $build/bin/vusk_fuzz FILE" >&2
fi
echo "fuzz figures: seconds=$seconds executions=${executions:-0} corpus=$corpus_size findings=$findings_count"
[ "$findings_count" -eq 0 ]
