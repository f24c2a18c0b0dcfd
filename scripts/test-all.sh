#!/usr/bin/env bash
# Installs what is needed, builds both modules and runs every test suite, as
# named steps in this order:
#   deps      install the Debian packages (scripts/install-deps.sh)
#   format    the C and C++ sources as .clang-format writes them
#             (scripts/format-check.sh), and their includes as the folder
#             map in docs/DEVELOPING.md allows (scripts/include-check.py)
#   linux     Linux build (vusk.wcx) and its suites
#   windows   Windows build (vusk.wcx64) and its suites under wine; the zip
#             also takes the 32-bit module from build/windows32
#   windows32 32-bit Windows build (vusk.wcx) and its suites under 32-bit
#             wine (skipped where the machine runs no 32-bit programs)
#   release   release artefacts (CPack) and the Debian package, installed
#             and removed (scripts/test-release.sh)
#   asan      the Linux suites under AddressSanitizer and UBSan (preset asan)
#   valgrind  the Linux host-level suite under valgrind memcheck
#   fuzz      a bounded fuzz run (VUSK_CI_FUZZ_SECONDS, default 180)
#   web       the web viewer: WebAssembly build, vusk-<version>-web.zip, the
#             page in headless Chromium, the fuzz corpus through the
#             WebAssembly build (scripts/test-web.sh)
#   bench     the benchmark smoke test (bench/run.sh --quick, native and under wine)
#
# Usage: scripts/test-all.sh [--only STEP[,STEP...]] [--list]
# Build jobs: VUSK_JOBS (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
jobs=$(vusk_jobs)

all_steps=(deps format linux windows windows32 release asan valgrind fuzz web bench)
only=""
while [ $# -gt 0 ]; do
  case $1 in
    --only) only=${2:?--only needs a step}; shift 2 ;;
    --only=*) only=${1#--only=}; shift ;;
    --list) printf '%s\n' "${all_steps[@]}"; exit 0 ;;
    -h|--help) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "test-all: unknown argument $1" >&2; exit 2 ;;
  esac
done
steps=("${all_steps[@]}")
if [ -n "$only" ]; then
  IFS=, read -r -a steps <<<"$only"
  for s in "${steps[@]}"; do
    case " ${all_steps[*]} " in
      *" $s "*) ;;
      *) echo "test-all: unknown step $s (steps: ${all_steps[*]})" >&2; exit 2 ;;
    esac
  done
fi

banner() { printf '\n==> %s\n' "$*"; }

step_deps() { bash scripts/install-deps.sh; }

step_format() { bash scripts/format-check.sh && python3 scripts/include-check.py; }

# Each preset's test results, so that the closing lines name the suites
# that were skipped (exit 77) and why, never counting them as tested.
results=()

# Configures, builds and tests one preset.
preset_tests() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  local junit=$PWD/build/ctest-$1.xml
  rm -f "$junit"
  results+=("$1=$junit")
  ctest --preset "$1" --output-junit "$junit"
}

step_linux() { preset_tests linux; }

step_windows() {
  # The zip holds both modules: the 32-bit one comes from its own tree.
  cmake --preset windows32 >/dev/null
  cmake --build --preset windows32 -j "$jobs" --target vusk_module
  preset_tests windows
}

step_windows32() { preset_tests windows32; }

step_release() { bash scripts/test-release.sh; }

step_asan() { preset_tests asan; }

step_valgrind() {
  # Needs the Linux build; builds it when the linux step did not run.
  cmake --preset linux >/dev/null
  cmake --build --preset linux -j "$jobs" --target vusk_host_test vusk_module
  bash scripts/valgrind-host.sh build/linux/bin
}

step_fuzz() { bash scripts/fuzz.sh "${VUSK_CI_FUZZ_SECONDS:-180}"; }

step_web() { bash scripts/test-web.sh; }

step_bench() { bash bench/run.sh --quick && bash bench/run.sh --wine --quick; }

# Each step's wall time, so that a slow one shows in CI's log.
times=()
for s in "${steps[@]}"; do
  banner "$s"
  started=$SECONDS
  "step_$s"
  times+=("$s $((SECONDS - started)) s")
done

banner "passed: ${steps[*]}"
printf '  %s\n' "${times[@]}"
skips=$(python3 scripts/ctest-skips.py "${results[@]}")
if [ -n "$skips" ]; then
  banner "skipped, so NOT tested by this run (a skip is no pass):"
  printf '%s\n' "$skips"
else
  banner "skipped: no suite"
fi
