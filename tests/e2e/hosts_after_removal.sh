#!/usr/bin/env bash
# The file managers of a user who had vusk set up, once it is removed the way
# the README says: Double Commander and Midnight Commander start and open
# other archives (a .zip and a .tar) with their own means, and Enter on a
# package in mc says nothing. Driven for real: Double Commander under a
# virtual display, mc in tmux.
#
# usage: hosts_after_removal.sh first-start HOME ARTIFACT_DIR
#          starts Double Commander once with an empty settings folder, so that
#          HOME/.config/doublecmd/doublecmd.xml is the program's own; a copy
#          is kept as doublecmd.xml.own
#        hosts_after_removal.sh check HOME ARTIFACT_DIR
#          after the removal: doublecmd.xml is the program's own again, byte
#          for byte, and both programs open the archives
# exit:  0 pass, 1 fail
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

if [ $# -ne 3 ]; then
  echo "usage: $0 first-start|check HOME ARTIFACT_DIR" >&2
  exit 2
fi
phase=$1
home=$(realpath -m "$2")
artifacts=$(realpath -m "$3")
mkdir -p "$home" "$artifacts"
for tool in doublecmd mc tmux Xvfb openbox xdotool xprop import zip tar; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "FAIL: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
cfg=$home/.config/doublecmd
work=$(mktemp -d "${TMPDIR:-/tmp}/vusk-hosts.XXXXXX")
socket=vusk-hosts-$$
Cleanup() {
  StopAll
  tmux -L "$socket" kill-server 2>/dev/null
  rm -rf "$work"
}
trap Cleanup EXIT
trap 'exit 1' INT TERM HUP
Log() { echo "hosts: $*"; }
Fail() { Log "FAIL: $*"; exit 1; }

export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache
export XDG_DATA_HOME=$home/.local/share LANG=C.UTF-8 LC_ALL=C.UTF-8
export NO_AT_BRIDGE=1
unset DBUS_SESSION_BUS_ADDRESS

dc=""
StartDoubleCmd() {
  local left=$1 right=$2
  StartDisplay "$work" || Fail "no virtual display"
  timeout -k 5 300 doublecmd --no-splash --config-dir="$cfg" -L "$left" \
    -R "$right" -P L >"$artifacts/doublecmd.out" 2>&1 &
  dc=$!
  pids+=($dc)
  WaitFor 90 FindWindow '^Double Commander' || Fail "no Double Commander window"
  win=$found
  X windowactivate --sync "$win" || Fail "cannot activate the window"
  # The panels fill in after the window maps; keys sent earlier are lost.
  sleep 2
}

QuitDoubleCmd() {
  local try
  for try in 1 2; do
    X windowactivate --sync "$win" && X key alt+x
    WaitFor 15 sh -c "! kill -0 $dc" && break
  done
  kill -0 "$dc" 2>/dev/null && Fail "Double Commander did not quit"
  StopAll
}

if [ "$phase" = first-start ]; then
  mkdir -p "$cfg"
  StartDoubleCmd "$home" "$home"
  QuitDoubleCmd
  [ -s "$cfg/doublecmd.xml" ] || Fail "Double Commander wrote no doublecmd.xml"
  grep -q '<WcxPlugins>' "$cfg/doublecmd.xml" || Fail "no WcxPlugins in its doublecmd.xml"
  cp "$cfg/doublecmd.xml" "$cfg/doublecmd.xml.own"
  Log "Double Commander's own settings written"
  exit 0
fi
[ "$phase" = check ] || Fail "unknown phase $phase"

cmp -s "$cfg/doublecmd.xml" "$cfg/doublecmd.xml.own" ||
  Fail "doublecmd.xml is not the program's own again: $(diff "$cfg/doublecmd.xml.own" "$cfg/doublecmd.xml" | head -20)"
grep -qi "<ArchiveExt>vusk<" "$cfg/doublecmd.xml" && Fail "doublecmd.xml still registers vusk"
[ ! -e "$XDG_CONFIG_HOME/mc/mc.ext.ini" ] ||
  ! grep -q uvusk "$XDG_CONFIG_HOME/mc/mc.ext.ini" || Fail "mc.ext.ini still binds uvusk"

# Archives of other kinds, and a package nothing opens any more.
arch=$work/archives
mkdir -p "$arch" "$work/src" "$work/out-dc" "$work/out-mc"
printf 'in the zip\n' >"$work/src/inzip.txt"
printf 'in the tar\n' >"$work/src/intar.txt"
(cd "$work/src" && zip -q "$arch/b.zip" inzip.txt && tar cf "$arch/a.tar" intar.txt) ||
  Fail "cannot make the archives"
printf 'not opened by anything now' >"$arch/p.vusk"

# Double Commander: Ctrl+PgDn on the zip, everything copied out with F5.
StartDoubleCmd "$arch" "$work/out-dc"
Shot dc-1-started
X key Home Down Down || Fail "keys"
sleep 0.5
X key ctrl+Next || Fail "keys"
sleep 2
Shot dc-2-zip-opened
others=$(OtherWindows)
[ -z "$others" ] || Fail "Double Commander shows $others opening the zip"
X key ctrl+a && sleep 0.5 && X key F5 || Fail "keys"
WaitFor 10 FindWindow '^Copy file' || Fail "no copy dialog for the zip's files"
X windowactivate --sync "$found" && sleep 0.5 && X key Return
WaitFor 30 test -s "$work/out-dc/inzip.txt" || Fail "the zip's file was not copied out"
cmp -s "$work/out-dc/inzip.txt" "$work/src/inzip.txt" || Fail "the copied file differs"
Shot dc-3-copied
QuitDoubleCmd
Log "Double Commander opens a zip and copies out of it"

# mc: Enter on the tar and on the zip opens them; on the package, nothing.
ScreenHas() { tmux -L "$socket" capture-pane -p -t hosts 2>/dev/null | grep -qF -- "$1"; }
Screen() {
  { echo "==== $1"; tmux -L "$socket" capture-pane -p -t hosts; } >>"$artifacts/mc-screens.log"
}
Keys() { tmux -L "$socket" send-keys -t hosts "$@" 2>/dev/null; }
: >"$artifacts/mc-screens.log"
tmux -L "$socket" -f /dev/null new-session -d -s hosts -x 160 -y 48 \
  "TERM=xterm mc -u --nomouse '$arch' '$work/out-mc' 2>'$work/mc.err'"
WaitFor 20 ScreenHas "b.zip" || Fail "mc did not start on the archives"
Screen "started"
# The cursor starts on "..": the tar, the zip and the package follow.
Keys Down
sleep 0.5
Keys Enter
WaitFor 20 ScreenHas "intar.txt" || { Screen "tar"; Fail "Enter did not open the tar"; }
Screen "tar opened"
Keys Home Enter
WaitFor 10 ScreenHas "b.zip" || Fail "no way back from the tar"
# Back out, the cursor is on the tar again; count from the top.
sleep 0.5
Keys Home Down Down
sleep 0.5
Keys Enter
WaitFor 20 ScreenHas "inzip.txt" || { Screen "zip"; Fail "Enter did not open the zip"; }
Screen "zip opened"
Keys Home Enter
WaitFor 10 ScreenHas "p.vusk" || Fail "no way back from the zip"
sleep 0.5
Keys Home Down Down Down
sleep 0.5
Keys Enter
sleep 2
Screen "Enter on the package"
ScreenHas "Cannot chdir" && Fail "mc cannot chdir into the package: the binding is left"
ScreenHas "uvusk" && Fail "mc still hands the package to uvusk"
Keys F10
sleep 1
ScreenHas "quit" && Keys Enter
WaitFor 10 sh -c "! tmux -L '$socket' has-session -t hosts" || Fail "mc did not quit"
Log "mc opens a tar and a zip, and leaves the package alone"
exit 0
