#!/usr/bin/env bash
# Benchmarks: builds the release binaries, generates the inputs in a scratch
# folder (removed on exit) and prints the table of ratios.
#   bash bench/run.sh            full run: 1 GiB packages, 200,000 entries, 5 runs
#   bash bench/run.sh --quick    smoke test: 64 MiB, 20,000 entries, 1 run
#   bash bench/run.sh --runs N   N timed runs per tool and row
#   bash bench/run.sh --wine     the Windows build under wine, against its floors
# Natively, the mount rows (bench/mount_bench.py) and the web viewer's
# (bench/web_bench.mjs) follow the others.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in cmake python3 cp cat cksum /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done
if ! command -v unzip >/dev/null && ! command -v bsdtar >/dev/null; then
  echo "bench: neither unzip nor bsdtar is installed (run scripts/install-deps.sh)" >&2
  exit 1
fi

preset=release
args=()
for a in "$@"; do
  if [ "$a" = --wine ]; then preset=release-windows; else args+=("$a"); fi
done

echo "bench: building the $preset preset" >&2
cmake --preset "$preset" >/dev/null
source scripts/jobs.sh
cmake --build --preset "$preset" -j "$(vusk_jobs)" >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vusk-bench.XXXXXX")
cleanup() {
  if [ "$preset" = release-windows ]; then wineserver -k 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ "$preset" = release-windows ]; then
  # A prefix of the run's own, its server kept up between the timed runs.
  export WINEPREFIX=$scratch/wineprefix WINEDEBUG=-all
  echo "bench: making a wine prefix" >&2
  mkdir -p "$WINEPREFIX"
  wineserver -p
  scripts/wine-run cmd /c ver >/dev/null 2>&1
  python3 bench/bench.py --bin "build/$preset/bin" --wine scripts/wine-run \
    --scratch "$scratch" "${args[@]}"
else
  python3 bench/bench.py --bin "build/$preset/bin" --scratch "$scratch" "${args[@]}"
  # vusk mount beside the archive mounters; skipped, with the reason, where
  # FUSE cannot mount. Its inputs get a scratch folder of their own.
  mount_args=()
  for a in "${args[@]}"; do
    case "$a" in --quick|--runs|[0-9]*) mount_args+=("$a") ;; esac
  done
  mkdir "$scratch/mount"
  python3 bench/mount_bench.py --bin "build/$preset/bin" --scratch "$scratch/mount" \
    "${mount_args[@]}"
  # The web viewer in headless Chromium (bench/web_bench.mjs); skipped, with
  # the reason, without the web build of scripts/test-web.sh.
  if command -v node >/dev/null; then
    mkdir "$scratch/web"
    node bench/web_bench.mjs --bin "build/$preset/bin" --web build/wasm/vusk-web \
      --scratch "$scratch/web" "${mount_args[@]}"
  fi
fi
