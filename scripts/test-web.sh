#!/usr/bin/env bash
# The web viewer's step of the test command: builds the core to WebAssembly
# (preset wasm, through emcmake) with the page, packs vusk-<version>-web.zip,
# and runs the web tests on the page unpacked from that zip, in headless
# Chromium against the Linux build's vusk, then the WebAssembly build over
# the package fuzzer's corpus in Node.
#
# Usage: scripts/test-web.sh   (VUSK_JOBS as everywhere;
#        VUSK_WEB_FUZZ_SECONDS bounds the fuzz run, default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/jobs.sh
jobs=$(vusk_jobs)
# Debian's emscripten finds its JavaScript modules (acorn) there.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# The tool the pages are compared with.
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs" --target vusk vusk_module vusk-pack

emcmake cmake --preset wasm >/dev/null
cmake --build --preset wasm -j "$jobs"
rm -f build/artifacts/vusk-*-web.zip
cpack --preset package-web >/dev/null
zip=$(ls build/artifacts/vusk-*-web.zip)
echo "test-web: packed $zip"

# The page as a user gets it: unpacked from the zip, served as static files.
unpacked=build/wasm/unpacked
rm -rf "$unpacked"
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
page=$(ls -d "$unpacked"/vusk-*-web)
for file in index.html vusk.js vusk-worker.js vusk-crc-worker.js vusk-engine.js vusk-protocol.js vusk-layout.js \
            vusk-core.js vusk.wasm \
            vusk-viewer.js vusk-viewer.css zip.js LICENSE.txt; do
  [ -f "$page/$file" ] || { echo "test-web: $file is missing from $zip" >&2; exit 1; }
done

# puppeteer-core at the version the lock file pins.
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)

VUSK_WEB=$root/$page VUSK_BIN=$root/build/linux/bin \
VUSK_WEB_OUTPUT=$root/build/wasm/web-test-output \
  node --test tests/web/web_test.mjs
echo "test-web: screenshots in build/wasm/web-test-output"

# The fuzzer's corpus: what the fuzz step grew, and its seeds (written here
# when that step did not run).
seeds=build/fuzz/fuzz-seeds
if [ ! -d "$seeds" ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs" --target vusk_fuzz_seeds >/dev/null
  seeds=build/wasm/fuzz-seeds
  rm -rf "$seeds"
  build/fuzz/bin/vusk_fuzz_seeds "$seeds" >/dev/null
fi
node tests/web/fuzz_wasm.mjs "$page" "${VUSK_WEB_FUZZ_SECONDS:-60}" build/fuzz/fuzz-corpus "$seeds"
