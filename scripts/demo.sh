#!/usr/bin/env bash
# Installs what is needed, builds both modules, then lists the bundled sample
# package and extracts it through the module, with the Linux tool and with
# the Windows tool under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
source scripts/jobs.sh
jobs=$(vusk_jobs)
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs" --target vusk vusk_module
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" --target vusk vusk_module

sample=examples/sample.vusk
out=out/sample
rm -rf out
mkdir -p "$out/linux" "$out/windows"

echo "== vusk list $sample (Linux module)"
build/linux/bin/vusk list "$sample"
echo
echo "== vusk extract $sample -C $out/linux"
build/linux/bin/vusk extract "$sample" -C "$out/linux"
echo
echo "== vusk.exe extract $sample -C $out/windows (Windows module under wine)"
scripts/wine-run build/windows/bin/vusk.exe extract "$sample" -C "$out/windows"
echo
echo "== extracted files"
(cd "$out" && find . -type f | sort)
