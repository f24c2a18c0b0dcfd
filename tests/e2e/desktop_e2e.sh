#!/usr/bin/env bash
# A package on the desktop as a user meets it, in the real Thunar and GNOME
# Files under a virtual display: the build installed into a scratch prefix,
# the desktop's caches made for it, Thunar shown the package's folder.
# - The package's icon double-clicked with xdotool: the desktop entry runs
#   `vusk open`; a Thunar window for the mounted folder must open, titled by
#   it, listing the package's top folders (read back through Thunar's own
#   copy to the clipboard), and still list them after the time at which
#   such mounts once ended by themselves (VUSK_OPEN_IDLE, set short). GIO
#   lists the mount by the package's name; unmounting it through GIO, as
#   the sidebar's Eject does, ends it.
# - Extract Here from Thunar's context menu (thunar-archive-plugin and the
#   installed vusk.tap): a folder beside the package; then the package still
#   opens on activation and mimeapps.list names no extract handler.
# - A damaged package double-clicked with a notification daemon (dunst):
#   the tool's line reaches org.freedesktop.Notifications (a D-Bus monitor's
#   log); without a notification service, it comes in a dialog (zenity).
# - GNOME Files (Nautilus, Adwaita) shown the folder: a screenshot of its
#   icon, and GIO's icon names for the type, which must not let the theme's
#   blank generic icon win.
# - PCManFM's context menu: Extract Here from the file-manager actions.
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
            dbus-monitor dunst notify-send zenity gio nautilus pcmanfm \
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
plugin=/usr/libexec/thunar-archive-plugin
if [ ! -d "$plugin" ]; then
  echo "SKIP: thunar-archive-plugin is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
mkdir -p "$artifacts"
rm -f "$artifacts"/*.png "$artifacts"/*.log

work=$(mktemp -d "${TMPDIR:-/tmp}/vusk-desktop.XXXXXX")
prefix=$work/prefix
bus=""
mounted=""
tap=""
Cleanup() {
  StopAll
  [ -n "$bus" ] && kill "$bus" 2>/dev/null
  if [ -n "$mounted" ] && grep -qF " $mounted " /proc/self/mountinfo; then
    "$prefix/bin/vusk" umount "$mounted" || fusermount3 -u -z "$mounted"
  fi
  [ -n "$tap" ] && rm -f "$tap"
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
# The archive plug-in looks for wrappers only in its own folder: the
# installed one is put there for the run (the .deb installs it there).
if [ ! -e "$plugin/vusk.tap" ]; then
  tap=$plugin/vusk.tap
  cp "$prefix/libexec/thunar-archive-plugin/vusk.tap" "$tap" || Fail "cannot place vusk.tap"
fi

# A private user on a desktop that is Xfce's, whose folders open in Thunar.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
export XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
export XDG_DATA_DIRS=$prefix/share:/usr/share XDG_RUNTIME_DIR=$work/run
export PATH=$prefix/bin:$PATH XDG_CURRENT_DESKTOP=XFCE
export LANG=C.UTF-8 LC_ALL=C.UTF-8 NO_AT_BRIDGE=1
# Mounts once ended after this many idle seconds; none may now.
export VUSK_OPEN_IDLE=3
mkdir -p "$HOME" "$work/packages" "$work/damaged" && mkdir -m 700 "$XDG_RUNTIME_DIR"
# Folders open in another file manager than Thunar: vusk open must still
# hand the package to Thunar, which ran it.
xdg-mime default nautilus.desktop inode/directory || Fail "xdg-mime default"
cp "$root/examples/sample.vusk" "$work/packages/DemoPack.vusk"
head -c 1000 "$root/examples/sample.vusk" >"$work/damaged/Cut.vusk"
mounted=$HOME/VUSK/DemoPack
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

# What the active window lists, as Thunar itself copies it, in $listed.
# The clipboard is emptied first: an empty window copies nothing.
WindowLists() {
  timeout 5 xclip -selection clipboard -i /dev/null
  X key ctrl+a && sleep 0.5 && X key ctrl+c || Fail "keys"
  listed=""
  for _ in $(seq 20); do
    listed=$(timeout 5 xclip -o -selection clipboard -t x-special/gnome-copied-files 2>/dev/null |
      tail -n +2 | sort)
    [ -n "$listed" ] && break
    sleep 0.3
  done
}
WindowLists
printf '%s\n' "$listed" >"$artifacts/listed.log"
[ "$listed" = "$want" ] || Fail "the window lists: $(echo $listed), want: $(echo $want)"
# Left open past the old idle end, the window still lists the package.
sleep $((VUSK_OPEN_IDLE + 4))
X windowactivate --sync "$opened" && X key F5 && sleep 1 || Fail "keys"
WindowLists
Shot 4-still-listing
[ "$listed" = "$want" ] || Fail "after $((VUSK_OPEN_IDLE + 4)) s the window lists: $(echo $listed)"
grep -qF " $mounted " /proc/self/mountinfo || Fail "the mount ended while its window showed it"
Log "the window still lists the package after the old idle time"

# GIO lists the mount by the package's name; its unmount (the sidebar's
# Eject) ends it and takes the folder.
timeout 30 gio mount -li >"$artifacts/gio-mounts.log" 2>&1
grep -qF "DemoPack -> file://$mounted" "$artifacts/gio-mounts.log" ||
  Fail "gio mount -l does not list DemoPack: $(head -5 "$artifacts/gio-mounts.log")"
grep -q "can_unmount=1" "$artifacts/gio-mounts.log" || Fail "GIO cannot unmount it"
timeout 30 gio mount -u "$mounted" || Fail "gio mount -u"
WaitFor 10 sh -c "! grep -qF ' $mounted ' /proc/self/mountinfo" || Fail "still mounted after the eject"
WaitFor 10 sh -c "[ ! -e '$mounted' ]" || Fail "$mounted is left after the eject"
Shot 5-ejected
Log "GIO lists DemoPack; its eject ends the mount"

# Extract Here from the package's context menu (the archive plug-in).
X windowactivate --sync "$win" || Fail "cannot activate the packages window"
sleep 1
X mousemove --window "$win" 222 123 click 1 || Fail "xdotool"
sleep 0.5
X mousemove --window "$win" 222 123 click 3 || Fail "xdotool"
sleep 1.5
Shot 6-context-menu
X key h || Fail "keys"
WaitFor 20 test -s "$work/packages/DemoPack/Help/ReadMe.txt" ||
  Fail "Extract Here made no folder DemoPack beside the package"
cmp -s "$work/packages/DemoPack/Help/ReadMe.txt" <(vusk extract -O "$work/packages/DemoPack.vusk" Help/ReadMe.txt) ||
  Fail "Extract Here wrote other bytes"
sleep 1
Shot 7-extracted
Log "Extract Here in Thunar's context menu made DemoPack beside the package"

# The package still opens: select it and activate it, as a double-click
# does; no extract handler became its default.
X windowactivate --sync "$win" || Fail "cannot activate the packages window"
X type --delay 80 "DemoPack.v" && sleep 0.5 && X key Return || Fail "keys"
WaitFor 20 FindWindow '^DemoPack - Thunar$' || { Shot 8-no-window; Fail "the package did not open after Extract Here"; }
WaitFor 10 grep -qF " $mounted " /proc/self/mountinfo || Fail "nothing is mounted at $mounted"
Shot 8-opened-again
mimeapps=$XDG_CONFIG_HOME/mimeapps.list
[ ! -e "$mimeapps" ] || ! grep -qi "extract" "$mimeapps" ||
  Fail "mimeapps.list names an extract handler: $(cat "$mimeapps")"
[ "$(xdg-mime query default application/x-vusk)" = vusk.desktop ] ||
  Fail "the default handler is $(xdg-mime query default application/x-vusk)"
cp "$mimeapps" "$artifacts/mimeapps.list" 2>/dev/null
Log "after Extract Here the package still opens; mimeapps.list has no extract entry"

# A damaged package double-clicked: the tool's line as a notification.
timeout -k 5 200 dbus-monitor --session \
  "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
  >"$artifacts/notifications.log" 2>&1 &
pids+=($!)
timeout -k 5 200 dunst >"$artifacts/dunst.log" 2>&1 &
pids+=($!)
sleep 1
timeout -k 5 200 thunar "$work/damaged" >>"$artifacts/thunar.log" 2>&1 &
pids+=($!)
WaitFor 40 FindWindow '^damaged - Thunar$' || Fail "no Thunar window for the damaged package"
dwin=$found
X windowactivate --sync "$dwin" || Fail "cannot activate Thunar"
sleep 2
line="vusk: $work/damaged/Cut.vusk: not a VUSK package: no trailer at its end; it may be cut short (code 14)"
X mousemove --window "$dwin" 222 123 click --repeat 2 --delay 120 1 || Fail "xdotool"
WaitFor 20 grep -qF "no trailer at its end" "$artifacts/notifications.log" ||
  { Shot 9-no-notification; Fail "no notification with the tool's line: $(tail -5 "$artifacts/notifications.log")"; }
sleep 1
Shot 9-damaged-notification
grep -qF "$line" "$artifacts/notifications.log" || Fail "the notification is not the tool's line"
grep -qF "$line" "$artifacts/thunar.log" || Fail "the line did not reach stderr too"
Log "a damaged package shows the tool's line as a notification"

# Where no notification service answers (a bus without one), a dialog.
DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus vusk open "$work/damaged/Cut.vusk" \
  >/dev/null 2>"$work/dialog.err" && Fail "vusk open of a damaged package succeeded"
grep -qxF "$line" "$work/dialog.err" || Fail "stderr without a notification service: $(cat "$work/dialog.err")"
WaitFor 20 FindWindow '^Cannot open Cut.vusk$' || { Shot 9-no-dialog; Fail "no dialog without a notification service"; }
dialog=$found
sleep 1
Shot 9-damaged-dialog
X windowactivate --sync "$dialog" && X key Return
WaitFor 10 sh -c "! xdotool search --onlyvisible --name '^Cannot open Cut.vusk\$' >/dev/null" ||
  Fail "the dialog did not close"
Log "without a notification service the line is shown in a dialog"

# GNOME Files with its own theme shows the package's icon.
icons=$(gio info -a standard::icon "$work/packages/DemoPack.vusk" | sed -n 's/.*standard::icon: //p')
echo "$icons" >"$artifacts/gio-icon.log"
case "$icons" in
  application-x-vusk,*) ;;
  *) Fail "GIO's icon names for a package: $icons" ;;
esac
case "$icons" in
  *generic*|*zoo*) Fail "a theme's own icon can win over the package's: $icons" ;;
esac
timeout -k 5 120 nautilus --new-window "$work/packages" >"$artifacts/nautilus.log" 2>&1 &
pids+=($!)
WaitFor 60 FindWindow '^packages$' || Fail "no GNOME Files window"
X windowactivate --sync "$found"
sleep 5
Shot 10-gnome-files

# PCManFM reads the file-manager actions: Extract Here from its menu.
mkdir "$work/pcmanfm" && cp "$root/examples/sample.vusk" "$work/pcmanfm/Other.vusk"
timeout -k 5 120 pcmanfm "$work/pcmanfm" >"$artifacts/pcmanfm.log" 2>&1 &
pids+=($!)
WaitFor 40 FindWindow '^pcmanfm$' || Fail "no PCManFM window"
pwin=$found
X windowactivate --sync "$pwin" || Fail "cannot activate PCManFM"
sleep 2
X mousemove --window "$pwin" 205 80 click 1 && sleep 0.5 &&
  X mousemove --window "$pwin" 205 80 click 3 || Fail "xdotool"
sleep 1.5
Shot 11-pcmanfm-menu
# The actions stand last before Properties.
X key Up Up Up Return || Fail "keys"
WaitFor 20 test -s "$work/pcmanfm/Other/Help/ReadMe.txt" ||
  Fail "PCManFM's Extract Here made no folder Other"
Log "PCManFM's Extract Here (file-manager actions) made Other beside the package"
Log "PASS: double-click, a window kept past the old idle time, eject, Extract Here, the damaged package's notification and dialog, GNOME Files' icon, PCManFM's Extract Here (screenshots in $artifacts)"
exit 0
