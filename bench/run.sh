#!/usr/bin/env bash
# Benchmarks: builds the release binaries, generates the inputs in a scratch
# folder (removed on exit) and prints the table of ratios.
#   bash bench/run.sh            full run: 1 GiB packages, 200,000 entries, 5 runs
#   bash bench/run.sh --quick    smoke test: 64 MiB, 20,000 entries, 1 run
#   bash bench/run.sh --runs N   N timed runs per tool and row
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in cmake python3 cp cat /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done
if ! command -v unzip >/dev/null && ! command -v bsdtar >/dev/null; then
  echo "bench: neither unzip nor bsdtar is installed (run scripts/install-deps.sh)" >&2
  exit 1
fi

echo "bench: building the release preset" >&2
cmake --preset release >/dev/null
source scripts/jobs.sh
cmake --build --preset release -j "$(vusk_jobs)" >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vusk-bench.XXXXXX")
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

python3 bench/bench.py --bin build/release/bin --scratch "$scratch" "$@"
