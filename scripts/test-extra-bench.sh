#!/usr/bin/env bash
# Benchmark smoke test: every row of bench/run.sh must run on small inputs.
# Times are printed, never judged; only a row that cannot run fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash bench/run.sh --quick
