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
# A name that an installed package provides counts as present (a nodejs
# that brings its own npm): installing the real package would replace it.
provided=" $(dpkg-query -W -f='${db:Status-Abbrev} ${Provides}\n' 2>/dev/null |
  awk '$1 == "ii" { $1 = ""; print }' | tr ',' '\n' | sed 's/([^)]*)//g' | tr -s ' \n' ' ') "
present() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed" ||
    case "$provided" in *" $1 "*) true ;; *) false ;; esac
}
missing=()
for p in "${packages[@]}" "${norec[@]}"; do
  present "$p" || missing+=("$p")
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
only_missing() { for p in "$@"; do case " ${missing[*]} " in *" $p "*) echo "$p" ;; esac; done; }
mapfile -t install < <(only_missing "${packages[@]}")
mapfile -t install_norec < <(only_missing "${norec[@]}")
$sudo apt-get update -qq
if [ "${#install[@]}" -gt 0 ]; then
  $sudo apt-get install -y -qq "${install[@]}" >/dev/null
fi
if [ "${#install_norec[@]}" -gt 0 ]; then
  $sudo apt-get install -y -qq --no-install-recommends "${install_norec[@]}" >/dev/null
fi
echo "install-deps: installed ${missing[*]}"
