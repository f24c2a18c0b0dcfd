#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Run as root (or with sudo available). Safe to run again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

packages=(
  build-essential cmake ninja-build googletest python3
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 wine wine32:i386
  clang libclang-rt-14-dev valgrind
  icoutils zip unzip libarchive-tools
)
# Extra lists kept beside this script by the parts of the suite that need them.
for list in "$here"/deps-*.txt; do
  case "$list" in *norecommends*) continue ;; esac
  [ -f "$list" ] && mapfile -t -O "${#packages[@]}" packages < <(grep -v '^\s*#' "$list" | grep -v '^\s*$')
done
norec=()
for list in "$here"/deps-*norecommends*.txt; do
  [ -f "$list" ] && mapfile -t -O "${#norec[@]}" norec < <(grep -v '^\s*#' "$list" | grep -v '^\s*$')
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
missing=()
for p in "${packages[@]}" "${norec[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
# wine32 comes from the i386 half of the archive.
case " $(dpkg --print-foreign-architectures | tr '\n' ' ') " in
  *" i386 "*) ;;
  *) $sudo dpkg --add-architecture i386 ;;
esac
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${packages[@]}" >/dev/null
if [ "${#norec[@]}" -gt 0 ]; then
  $sudo apt-get install -y -qq --no-install-recommends "${norec[@]}" >/dev/null
fi
echo "install-deps: installed ${missing[*]}"
