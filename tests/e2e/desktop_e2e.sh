#!/usr/bin/env bash
# A double-click on a package in the real Thunar under a virtual display:
# the build installed into a scratch prefix, the desktop's caches made for
# it, Thunar shown the package's folder, the package's icon double-clicked
# with xdotool. The desktop entry runs `vusk open`; a Thunar window for the
# mounted folder must open, titled by it, listing the package's top
# folders (read back through Thunar's own copy to the clipboard).
# Screenshots go to ARTIFACT_DIR.
#
# usage: desktop_e2e.sh BUILD_DIR SOURCE_ROOT ARTIFACT_DIR
# exit:  0 pass, 1 fail, 77 skipped (Thunar, the display or FUSE missing)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

if [ $# -ne 3 ]; then
  echo "usage: $0 BUILD_DIR SOURCE_ROOT ARTIFACT_DIR" >&2
  exit 2
fi
build=$(realpath "$1")
root=$(realpath "$2")
artifacts=$(realpath -m "$3")
for tool in thunar Xvfb openbox xdotool xprop import xclip dbus-daemon \
            update-mime-database update-desktop-database xdg-mime; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
if ! { exec 3<>/dev/fuse; } 2>/dev/null; then
  echo "SKIP: /dev/fuse cannot be opened here"
  exit 77
fi
exec 3>&-
mkdir -p "$artifacts"
rm -f "$artifacts"/*.png "$artifacts"/*.log

work=$(mktemp -d "${TMPDIR:-/tmp}/vusk-desktop.XXXXXX")
prefix=$work/prefix
bus=""
mounted=""
Cleanup() {
  StopAll
  [ -n "$bus" ] && kill "$bus" 2>/dev/null
  if [ -n "$mounted" ] && grep -qF " $mounted " /proc/self/mountinfo; then
    "$prefix/bin/vusk" umount "$mounted" || fusermount3 -u -z "$mounted"
  fi
  rm -rf "$work"
}
trap Cleanup EXIT
trap 'exit 1' INT TERM HUP
Fail() { Log "FAIL: $*"; Shot failure; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
  Fail "cmake --install: $(tail -3 "$work/install.log")"
# What Debian's triggers do for the installed package, for this prefix.
update-mime-database "$prefix/share/mime" >/dev/null 2>&1 || Fail "update-mime-database"
update-desktop-database "$prefix/share/applications" || Fail "update-desktop-database"

# A private user on a desktop that is Xfce's, whose folders open in Thunar.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
export XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
export XDG_DATA_DIRS=$prefix/share:/usr/share XDG_RUNTIME_DIR=$work/run
export PATH=$prefix/bin:$PATH XDG_CURRENT_DESKTOP=XFCE
export LANG=C.UTF-8 LC_ALL=C.UTF-8 NO_AT_BRIDGE=1
mkdir -p "$HOME" "$work/packages" && mkdir -m 700 "$XDG_RUNTIME_DIR"
xdg-mime default thunar.desktop inode/directory || Fail "xdg-mime default"
cp "$root/examples/sample.vusk" "$work/packages/DemoPack.vusk"
mounted=$XDG_RUNTIME_DIR/vusk/DemoPack
want=$("$prefix/bin/vusk" list -1 "$work/packages/DemoPack.vusk" | cut -d/ -f1 | sort -u |
  sed "s|^|file://$mounted/|")

StartDisplay "$work" || Fail "no virtual display"
read -r address bus < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | tr '\n' ' ')
[ -n "$bus" ] || Fail "no session bus"
export DBUS_SESSION_BUS_ADDRESS=$address
timeout -k 5 300 thunar "$work/packages" >"$artifacts/thunar.log" 2>&1 &
pids+=($!)
WaitFor 40 FindWindow '^packages - Thunar$' || Fail "no Thunar window for the packages"
win=$found
X windowactivate --sync "$win" || Fail "cannot activate Thunar"
sleep 2
Shot 1-package-in-thunar

# The package is the folder's only file: the first icon of the window's
# icon view (Thunar's 640x480 window at its own place).
opened=""
for try in 1 2 3; do
  X mousemove --window "$win" 222 123 click --repeat 2 --delay 120 1 || Fail "xdotool"
  WaitFor 20 FindWindow '^DemoPack - Thunar$' && { opened=$found; break; }
  Log "no window for the mounted package yet (try $try)"
  Shot "2-try-$try"
done
[ -n "$opened" ] || Fail "double-click opened no window titled 'DemoPack - Thunar'"
grep -qF " $mounted " /proc/self/mountinfo || Fail "nothing is mounted at $mounted"
X windowactivate --sync "$opened" || Fail "cannot activate the new window"
sleep 2
Shot 3-mounted-package-window

# What the window lists, as Thunar itself copies it.
X key ctrl+a && sleep 0.5 && X key ctrl+c || Fail "keys"
listed=""
for _ in $(seq 20); do
  listed=$(timeout 5 xclip -o -selection clipboard -t x-special/gnome-copied-files 2>/dev/null |
    tail -n +2 | sort)
  [ -n "$listed" ] && break
  sleep 0.3
done
printf '%s\n' "$listed" >"$artifacts/listed.log"
[ "$listed" = "$want" ] || Fail "the window lists: $(echo $listed), want: $(echo $want)"
Log "PASS: double-click opened 'DemoPack - Thunar' on $mounted, listing $(echo "$want" | sed 's|.*/||' | tr '\n' ' ')(screenshots in $artifacts)"
exit 0
