#!/usr/bin/env bash
# The release as it is handed out: stripped Release builds packed by CPack
# (the package presets), each artefact unpacked and checked, then the .deb
# installed for real with apt-get, used, and removed again.
#
# usage: scripts/test-release.sh [--no-install]
#   --no-install   skip installing the .deb (needs root or sudo)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
install=1
[ "${1:-}" = "--no-install" ] && install=0
source scripts/jobs.sh
jobs=$(vusk_jobs)
version=$(sed -n 's/^project(vusk VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
artifacts=$root/build/artifacts
say() { printf -- '-- %s\n' "$*"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$artifacts"
# Each package preset packs the Release tree of its OS, the one the
# benchmarks run: release for Linux, release-windows for Windows. The zip
# takes vusk.wcx from the 32-bit Release tree, so that is built first.
for pair in linux:release windows32:release-windows32 windows:release-windows; do
  platform=${pair%%:*} tree=${pair#*:}
  say "$tree: configure and build"
  cmake --preset "$tree" >/dev/null
  cmake --build --preset "$tree" -j "$jobs" >/dev/null
  [ "$platform" = windows32 ] || cpack --preset "package-$platform" >/dev/null
done
ls -l "$artifacts"/vusk*

python3 tests/archives_test.py --dir "$artifacts" --version "$version" \
  --source "$root" --platform linux
python3 tests/archives_test.py --dir "$artifacts" --version "$version" \
  --source "$root" --platform windows --emulator "$root/scripts/wine-run"

deb=$artifacts/vusk_${version}_amd64.deb
say "lintian $(basename "$deb")"
# Errors and warnings fail; the info tags left are explained in
# packaging/README.md.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh installs it)"
lintian --fail-on error,warning --display-info "$deb" || fail "lintian finds errors or warnings in $deb"

((install)) || { say "not installing the .deb (--no-install)"; exit 0; }
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || fail "installing the .deb needs root or sudo"
  sudo=sudo
fi
if dpkg-query -W -f='${Status}' vusk 2>/dev/null | grep -q "install ok installed"; then
  fail "a vusk package is installed already; this step installs and removes its own"
fi
apt() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q "$@"; }
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vusk-deb.XXXXXX")
Cleanup() {
  rm -rf "$scratch"
  if dpkg-query -W -f='${Status}' vusk 2>/dev/null | grep -q "install ok"; then
    apt purge vusk >/dev/null || true
  fi
}
trap Cleanup EXIT

say "apt-get install $deb"
apt install "$deb" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "apt-get install"; }
[ "$(dpkg-query -W -f='${Version}' vusk)" = "$version" ] || fail "installed version"
[ "$(command -v vusk)" = /usr/bin/vusk ] || fail "vusk is not /usr/bin/vusk"
(cd "$scratch" && vusk list "$root/examples/sample.vusk" >list.txt) || fail "vusk list"
grep -qF '! make VUSK.bat' "$scratch/list.txt" || fail "no script entry in the listing"
/usr/lib/mc/extfs.d/uvusk list "$root/examples/sample.vusk" >"$scratch/mc.txt" || fail "uvusk list"
grep -q ' System/! make VUSK\.bat$' "$scratch/mc.txt" || fail "uvusk lists no script entry"
vusk register-doublecmd --config-dir "$scratch/dc" >/dev/null || fail "register-doublecmd"
grep -qF '<Path>/usr/lib/vusk/vusk.wcx</Path>' "$scratch/dc/doublecmd.xml" ||
  fail "the registration does not name /usr/lib/vusk/vusk.wcx"
say "the desktop knows a package"
# Thunar's and GNOME's way of asking: through GLib and shared-mime-info.
export XDG_CURRENT_DESKTOP=XFCE
mkdir -p "$scratch/text/Help"
for i in $(seq 40); do printf 'Line %d of a plain text file.\r\n' "$i" >"$scratch/text/Help/read$i.txt"; done
vusk-pack "$scratch/text.vusk" "$scratch/text" >/dev/null || fail "vusk-pack of a text-only tree"
for pkg in "$root/examples/sample.vusk" "$scratch/text.vusk"; do
  type=$(xdg-mime query filetype "$pkg")
  [ "$type" = application/x-vusk ] || fail "xdg-mime gives $type for $pkg"
done
default=$(xdg-mime query default application/x-vusk)
[ "$default" = vusk.desktop ] || fail "the default handler is '$default', not vusk.desktop"
desktop-file-validate /usr/share/applications/vusk.desktop \
  /usr/share/applications/vusk.extract-here.desktop || fail "desktop-file-validate"
grep -qa application-x-vusk /usr/share/icons/hicolor/icon-theme.cache ||
  fail "the icon is not in the hicolor cache"
# The user's own settings win over the system's beside the module.
mkdir -p "$scratch/home/vusk"
printf '[Settings]\nModify=0\n' >"$scratch/home/vusk/vusk.cfg"
XDG_CONFIG_HOME=$scratch/home vusk list "$root/examples/sample.vusk" >"$scratch/user.txt" ||
  fail "vusk list with the user's settings"
! grep -qF '! make VUSK.bat' "$scratch/user.txt" || fail "the user's vusk.cfg was not read"
say "installed package works; removing it"
apt purge vusk >"$scratch/remove.log" || { cat "$scratch/remove.log"; fail "apt-get purge"; }
for f in /usr/bin/vusk /usr/bin/vusk-pack /usr/lib/vusk /usr/lib/mc/extfs.d/uvusk \
         /usr/share/doc/vusk; do
  [ ! -e "$f" ] || fail "$f is left after removal"
done
say "release artefacts checked; the .deb installs, works and removes cleanly"
