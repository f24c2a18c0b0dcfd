#!/usr/bin/env bash
# The Linux host-level suite under valgrind memcheck: no errors, no leaks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/valgrind-host.sh build/linux/bin
