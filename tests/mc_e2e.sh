#!/usr/bin/env bash
# End-to-end run in the real Midnight Commander (Debian's mc) inside tmux:
# installs the build into a scratch prefix, binds .vusk for a private user
# with the installed mc-bind.sh, opens the package with Enter, marks
# everything, copies it to the other panel with F5 and quits; then compares
# the copied tree byte for byte with what `vusk extract` writes. The screens
# go to ARTIFACT_DIR/screens.log.
#
# usage: mc_e2e.sh BUILD_DIR PACKAGE|--fixture ARTIFACT_DIR
#   --fixture: a package made here with vusk-pack: blanks (two in a row),
#   Windows code-page letters, deep folders, an empty and a large file.
# exit:  0 pass, 1 fail, 77 skipped (mc or tmux not installed)
set -uo pipefail
# WaitFor, the bounded poll the Double Commander runs use.
source "$(cd "$(dirname "$0")" && pwd)/e2e/lib.sh"

if [ $# -ne 3 ]; then
  echo "usage: $0 BUILD_DIR PACKAGE|--fixture ARTIFACT_DIR" >&2
  exit 2
fi
for tool in mc tmux; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
build=$(realpath "$1")
given=$2
[ "$given" = --fixture ] || given=$(realpath "$given")
artifacts=$3
mkdir -p "$artifacts" && artifacts=$(realpath "$artifacts")
screens=$artifacts/screens.log
: >"$screens"

work=$(mktemp -d "${TMPDIR:-/tmp}/vusk-mc.XXXXXX")
socket=vusk-mc-$$
Cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null
  rm -rf "$work"
}
trap Cleanup EXIT
trap 'exit 1' INT TERM HUP

Log() { echo "mc-e2e: $*"; }
Fail() {
  Log "FAIL: $*"
  Screen "at the failure"
  exit 1
}
Screen() {
  { echo "==== $1"; tmux -L "$socket" capture-pane -p -t vusk 2>/dev/null; } >>"$screens"
}
ScreenHas() { tmux -L "$socket" capture-pane -p -t vusk | grep -qF -- "$1"; }
Keys() { tmux -L "$socket" send-keys -t vusk "$@"; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || Fail "cmake --install"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
export XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
export LANG=C.UTF-8 LC_ALL=C.UTF-8 TERM=xterm
mkdir -p "$HOME"
"$prefix/share/vusk/mc-bind.sh" >"$work/bind.log" || Fail "mc-bind.sh: $(cat "$work/bind.log")"

if [ "$given" = --fixture ]; then
  src=$work/src
  mkdir -p "$src/Maps/Deep/Er" "$src/Help" "$src/System"
  printf '[Setup]\r\nProduct=Fix Pack\r\n' >"$src/System/Manifest.ini"
  printf 'Read me.\r\n' >"$src/Help/Read  Me first.txt"
  printf 'caf\xc3\xa9' >"$src/Help/$(printf 'Caf\xc3\xa9 \xc3\xbcber.txt')"
  : >"$src/Maps/empty.unr"
  head -c 200000 /dev/urandom >"$src/Maps/Deep/Er/level.unr"
  given=$work/fixture.vusk
  "$prefix/bin/vusk-pack" "$given" "$src" >/dev/null || Fail "vusk-pack"
fi

# The reference: the same package through vusk itself.
"$prefix/bin/vusk" extract "$given" -C "$work/want" >/dev/null || Fail "vusk extract"
count=$(cd "$work/want" && find . -type f | wc -l)

mkdir -p "$work/pkg" "$work/out"
cp "$given" "$work/pkg/"
name=$(basename "$given")

# -u: no subshell; the panels start on the package folder and the target.
tmux -L "$socket" -f /dev/null new-session -d -s vusk -x 160 -y 48 \
  "mc -u --nomouse '$work/pkg' '$work/out' 2>'$work/mc.err'"
WaitFor 20 ScreenHas "$name" || Fail "mc did not show $name"
Screen "started"
# The cursor starts on "..": one down is the package.
Keys Down
sleep 0.5
Keys Enter
WaitFor 20 ScreenHas "uvusk://" || Fail "Enter did not open the package"
WaitFor 10 ScreenHas "System" || Fail "no System folder in the package"
Screen "package opened with Enter"
# Mark all: "+" and the pattern "*".
Keys +
WaitFor 10 ScreenHas "Select" || Fail "no select dialog"
Keys C-u '*' Enter
sleep 1
Screen "everything marked"
Keys F5
WaitFor 10 ScreenHas "Copy" || Fail "no copy dialog"
Screen "copy dialog"
Keys Enter
Done() { [ "$(find "$work/out" -type f | wc -l)" -ge "$count" ]; }
WaitFor 60 Done || Fail "only $(find "$work/out" -type f | wc -l) of $count files copied"
sleep 1
Screen "copied"
Keys F10
sleep 1
ScreenHas "quit" && Keys Enter
WaitFor 10 sh -c "! tmux -L '$socket' has-session -t vusk" || Fail "mc did not quit"

if ! diff -r "$work/want" "$work/out" >"$work/diff.txt"; then
  cat "$work/diff.txt"
  Fail "the copied tree differs from vusk extract"
fi
[ -s "$work/out/System/! make VUSK.bat" ] || Fail "the script entry was not copied"
Log "PASS: $count files copied by mc byte for byte as vusk extracts them (screens in $screens)"
exit 0
