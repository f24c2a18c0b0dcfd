#!/usr/bin/env bash
# A bounded fuzz run of the module; any finding fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/fuzz.sh "${VUSK_CI_FUZZ_SECONDS:-180}"
