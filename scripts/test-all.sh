#!/usr/bin/env bash
# Installs what is needed, builds both modules and runs every test suite:
# the Linux build natively, the Windows build under wine, the sanitizer
# build, the leak check, a bounded fuzz run and the benchmark smoke test.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
step() { printf '\n==> %s\n' "$*"; }

step "Linux build (vusk.wcx)"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs"
ctest --preset linux

step "Windows build (vusk.wcx64) under wine"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows

step "Release artefacts (CPack) and the Debian package, installed and removed"
bash scripts/test-release.sh

for extra in scripts/test-extra-*.sh; do
  [ -f "$extra" ] || continue
  step "$(basename "$extra" .sh)"
  bash "$extra"
done

step "all suites passed"
