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
apt() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q "$@"; }
# This step installs and removes its own package; one left by an earlier,
# interrupted run (or installed by hand) goes first, or the checks below
# would be made against it.
if dpkg-query -W -f='${Status}' vusk 2>/dev/null | grep -q "install ok"; then
  say "purging the vusk package installed already ($(dpkg-query -W -f='${Version}' vusk))"
  apt purge vusk >/dev/null || fail "apt-get purge of the installed vusk"
fi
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
# The one application for the type: the archive actions are none, so no
# file manager can make one of them the default.
claims=$(grep -l 'application/x-vusk' /usr/share/applications/*.desktop | tr '\n' ' ')
[ "$claims" = "/usr/share/applications/vusk.desktop " ] || fail "applications claiming the type: $claims"
grep -qx 'application/x-vusk=vusk.desktop;' /usr/share/applications/mimeinfo.cache ||
  fail "mimeinfo.cache: $(grep x-vusk /usr/share/applications/mimeinfo.cache)"
desktop-file-validate /usr/share/applications/vusk.desktop || fail "desktop-file-validate"
grep -qa application-x-vusk /usr/share/icons/hicolor/icon-theme.cache ||
  fail "the icon is not in the hicolor cache"
# The user's own settings win over the system's beside the module.
mkdir -p "$scratch/home/vusk"
printf '[Settings]\nModify=0\n' >"$scratch/home/vusk/vusk.cfg"
XDG_CONFIG_HOME=$scratch/home vusk list "$root/examples/sample.vusk" >"$scratch/user.txt" ||
  fail "vusk list with the user's settings"
! grep -qF '! make VUSK.bat' "$scratch/user.txt" || fail "the user's vusk.cfg was not read"

# Waits up to 10 s for a command to succeed.
Until() {
  local i
  for i in $(seq 50); do "$@" 2>/dev/null && return 0; sleep 0.2; done
  return 1
}
say "double-click: vusk open hands the mounted package to the file manager"
# The file manager is a stand-in that records what it is handed.
run=$scratch/run stub=$scratch/stub home=$scratch/openhome
mkdir -m 700 "$run" && mkdir "$stub" "$home"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/handed.txt"\n' "$scratch" >"$stub/xdg-open"
chmod +x "$stub/xdg-open"
opened=$home/VUSK/sample
Open() { HOME=$home XDG_RUNTIME_DIR=$run PATH=$stub:$PATH vusk open "${1:-$root/examples/sample.vusk}"; }
[ "$(Open)" = "mounted at $opened" ] || fail "vusk open did not mount at $opened"
Until grep -qxF "$opened" "$scratch/handed.txt" || fail "xdg-open was not handed $opened"
[ "$(ls "$opened" | tr '\n' ' ')" = "Content Help System " ] || fail "the opened folder lists $(ls "$opened")"
[ "$(Open)" = "already mounted at $opened" ] || fail "a second vusk open did not find the mount"
[ "$(grep -c . "$scratch/handed.txt")" -eq 2 ] || fail "the second open was not handed over"
vusk umount "$opened" || fail "vusk umount of the opened package"
say "Extract here, through Thunar's archive plug-in wrapper"
mkdir "$scratch/here" && cp "$root/examples/sample.vusk" "$scratch/here/"
for folder in sample "sample (2)"; do
  /usr/libexec/thunar-archive-plugin/vusk.tap extract-here "$scratch/here" "$scratch/here/sample.vusk" >/dev/null ||
    fail "vusk.tap extract-here"
  test -s "$scratch/here/$folder/Help/ReadMe.txt" || fail "Extract here made no $folder"
done
# Dropped on another folder: into a new folder there, named after it.
mkdir "$scratch/dropped"
/usr/libexec/thunar-archive-plugin/vusk.tap extract-here "$scratch/dropped" "$scratch/here/sample.vusk" >/dev/null ||
  fail "vusk.tap extract-here into another folder"
test -s "$scratch/dropped/sample/Help/ReadMe.txt" || fail "Extract here on a drop made no sample there"
say "a copy out of a mount is the user's to edit and remove"
# As an ordinary user, for whom modes count.
shared=$(mktemp -d "${TMPDIR:-/tmp}/vusk-modes.XXXXXX")
chmod 755 "$shared"
cp "$root/examples/sample.vusk" "$shared/" && chmod 644 "$shared/sample.vusk"
as=()
if [ "$(id -u)" -eq 0 ]; then
  as=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  chown 65534:65534 "$shared"
fi
rc=0
"${as[@]}" sh -c 'cd "$1" && mkdir mnt && vusk mount sample.vusk mnt || exit 3
  stat -c "%a %u" mnt/Help/ReadMe.txt mnt/Help >modes.txt
  cp -r mnt copy && echo more >>copy/Help/ReadMe.txt && mkdir copy/Help/new &&
    rm -r copy; rc=$?; vusk umount mnt; exit $rc' sh "$shared" 2>"$scratch/modes.err" || rc=$?
if [ $rc -eq 3 ] && grep -q "/dev/fuse" "$scratch/modes.err"; then
  say "note: this machine keeps /dev/fuse from ordinary users; modes not checked as one"
else
  [ $rc -eq 0 ] || fail "cp -r out of the mount, editing and rm -r: $(cat "$scratch/modes.err")"
  uid=$(stat -c %u "$shared")
  [ "$(cat "$shared/modes.txt")" = "$(printf '644 %s\n755 %s' "$uid" "$uid")" ] ||
    fail "the mount shows modes $(cat "$shared/modes.txt" | tr '\n' ' ')"
fi
rm -rf "$shared"

say "removal in the README's order leaves mc and Double Commander working"
user=$scratch/user
bash tests/e2e/hosts_after_removal.sh first-start "$user" "$artifacts/hosts" >"$scratch/first.log" ||
  { cat "$scratch/first.log"; fail "Double Commander's first start"; }
(
  export HOME=$user XDG_CONFIG_HOME=$user/.config XDG_DATA_HOME=$user/.local/share
  dc=$user/.config/doublecmd
  vusk register-doublecmd --config-dir "$dc" >/dev/null || fail "register-doublecmd"
  grep -qF '<Path>/usr/lib/vusk/vusk.wcx</Path>' "$dc/doublecmd.xml" || fail "not registered"
  /usr/share/vusk/mc-bind.sh >/dev/null || fail "mc-bind.sh"
  grep -q uvusk "$XDG_CONFIG_HOME/mc/mc.ext.ini" || fail "mc-bind.sh bound nothing"
  vusk register-doublecmd --remove --config-dir "$dc" >/dev/null || fail "register-doublecmd --remove"
  [ ! -e "$dc/doublecmd.xml.bak" ] || ! grep -q vusk "$dc/doublecmd.xml.bak" ||
    fail "doublecmd.xml.bak still registers vusk"
  /usr/share/vusk/mc-bind.sh --remove >/dev/null || fail "mc-bind.sh --remove"
) || exit 1
# A package left open: the README says it stays until ejected.
Open >/dev/null || fail "vusk open before the removal"
apt remove vusk >"$scratch/remove.log" || { cat "$scratch/remove.log"; fail "apt-get remove"; }
for f in /usr/bin/vusk /usr/bin/vusk-pack /usr/lib/vusk /usr/lib/mc/extfs.d/uvusk \
         /usr/share/doc/vusk /usr/share/applications/vusk.desktop \
         /usr/libexec/thunar-archive-plugin/vusk.tap /usr/share/file-manager/actions/vusk-extract-here.desktop \
         /usr/share/nemo/actions/vusk-extract-here.nemo_action /usr/share/kio/servicemenus/vusk-extract.desktop; do
  [ ! -e "$f" ] || fail "$f is left after removal"
done
! grep -rqs x-vusk /usr/share/applications/mimeinfo.cache || fail "mimeinfo.cache still names the type"
[ -s "$opened/Help/ReadMe.txt" ] || fail "the package open at removal is gone before its eject"
HOME=$home gio mount -u "$opened" 2>/dev/null || fusermount3 -u "$opened" || fail "cannot eject $opened after removal"
Until test ! -e "$home/VUSK" || fail "$home/VUSK is left after the eject"
bash tests/e2e/hosts_after_removal.sh check "$user" "$artifacts/hosts" ||
  fail "mc or Double Commander after the removal (screens in $artifacts/hosts)"
say "release artefacts checked; the .deb installs, works and removes cleanly"
