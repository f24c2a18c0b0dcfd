#!/usr/bin/env bash
# End-to-end run in the real Double Commander (Debian's doublecmd-gtk) under a
# virtual display: registers the Linux module as a packer plug-in, opens a
# package, selects everything, copies it out with F5 and checks the extracted
# tree on disk against the folder the package was made from.
#
# usage: doublecmd_e2e.sh MODULE.wcx VUSK-PACK ARTIFACT_DIR [PACKAGE SOURCE_DIR]
#   Without PACKAGE, a fixture folder is written here and packed with VUSK-PACK.
# exit:  0 pass, 1 fail, 77 skipped (doublecmd not installed)
set -uo pipefail

if [ $# -ne 3 ] && [ $# -ne 5 ]; then
  echo "usage: $0 MODULE.wcx VUSK-PACK ARTIFACT_DIR [PACKAGE SOURCE_DIR]" >&2
  exit 2
fi
if ! command -v doublecmd >/dev/null 2>&1; then
  echo "SKIP: doublecmd is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
for tool in Xvfb openbox xdotool xprop import; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAIL: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

module=$(realpath "$1")
packer=$(realpath "$2")
artifacts=$3
mkdir -p "$artifacts" && artifacts=$(realpath "$artifacts")
rm -f "$artifacts"/*.png "$artifacts"/*.log "$artifacts"/*.xml
[ -f "$module" ] || { echo "FAIL: no module at $module" >&2; exit 1; }
[ -x "$packer" ] || { echo "FAIL: no package writer at $packer" >&2; exit 1; }
given_package="" given_source=""
if [ $# -eq 5 ]; then
  given_package=$(realpath "$4") && [ -f "$given_package" ] ||
    { echo "FAIL: no package at $4" >&2; exit 1; }
  given_source=$(realpath "$5") && [ -d "$given_source" ] ||
    { echo "FAIL: no source folder at $5" >&2; exit 1; }
fi

# Every process this script starts is recorded here and ended on exit. Each one
# also runs under `timeout`, so nothing outlives a hard kill of this script.
pids=()
work=""
StopAll() {
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 1 30); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  pids=()
}
Cleanup() {
  StopAll
  [ -n "$work" ] && rm -rf "$work"
}
trap Cleanup EXIT
trap 'exit 1' INT TERM HUP

Log() { echo "e2e: $*"; }

# Polls COMMAND every 0.2 s until it succeeds or SECONDS pass.
WaitFor() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  while ((SECONDS < deadline)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}

X() { timeout 10 xdotool "$@"; }

# --- Fixture -----------------------------------------------------------------
src=""
MakeFixture() {
  local product=DemoPack
  src=$work/src
  mkdir -p "$src/System" "$src/Maps/Deep/Er" "$src/Help" "$src/Textures"
  printf '[Setup]\r\nProduct=%s\r\n' "$product" >"$src/System/Manifest.ini"
  printf '[Public]\r\nObject=(Name=%s.Setup,Class=Package)\r\n' "$product" \
    >"$src/System/Manifest.int"
  printf 'Read me first.\r\n' >"$src/Help/Read Me.txt"
  : >"$src/Textures/empty.utx"
  # Every byte value, repeated past the module's 32 KiB copy chunk.
  local all="" i
  for i in $(seq 0 255); do all+="\\$(printf '%03o' "$i")"; done
  for i in $(seq 1 300); do printf "$all"; done >"$src/Maps/Deep/Er/level.unr"
  printf 'x%.0s' $(seq 1 777) >"$src/Maps/short.txt"
  printf '; system file\r\n' >"$src/System/Core.u"
}

# Names expected in the extracted tree and the source file each must equal.
declare -A expected
product=""
ExpectedTree() {
  expected=()
  # Product in section Setup of the manifest, as the module reads it.
  product=$(tr -d '\r' <"$src/System/Manifest.ini" 2>/dev/null | awk -F= '
    /^\[/ { setup = ($0 == "[Setup]") }
    setup && $1 == "Product" { print substr($0, 9); exit }')
  [ -n "$product" ] || product=VUSK
  local rel
  while IFS= read -r -d '' rel; do
    rel=${rel#./}
    case "$rel" in
      System/Manifest.ini) expected["System/!$product.ini"]=$src/$rel ;;
      System/Manifest.int) expected["System/!$product.int"]=$src/$rel ;;
      *) expected["$rel"]=$src/$rel ;;
    esac
  done < <(cd "$src" && find . -type f -print0)
  expected["System/! make VUSK.bat"]=$work/script.bat
  # The generated rebuild script: CR LF after lines 1 to 8, nothing after 9.
  printf '%s\r\n' "@echo off" "copy Manifest.ini bla.bak > nul" \
    "ucc master \"!$product\"" "del Manifest.*" \
    "move bla.bak Manifest.ini > nul" "del \"!$product.ini\"" \
    "del \"!$product.int\"" "cls" >"$work/script.bat"
  printf 'del %%0' >>"$work/script.bat"
}

# --- One run in the file manager ---------------------------------------------
# Returns 0 when the extraction was checked and passed, 1 on a failed check or
# a crash, 2 on a window-system timeout (worth one retry).
readonly kTimeout=2
RunOnce() {
  local attempt=$1
  local run=$work/run$attempt
  local cfg=$run/config out=$run/out pkgdir=$run/pkg home=$run/home
  local dclog=$run/doublecmd.log
  mkdir -p "$cfg" "$out" "$pkgdir" "$home" "$run/modtmp"
  local package
  if [ -n "$given_package" ]; then
    package=$pkgdir/$(basename "$given_package")
    cp "$given_package" "$package"
  else
    package=$pkgdir/demo.vusk
    "$packer" "$package" "$src" || { Log "FAIL: vusk-pack failed"; return 1; }
  fi

  # Written anew every run: the program rewrites it on exit.
  cat >"$cfg/doublecmd.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<doublecmd DCVersion="1.0.10" ConfigVersion="13">
  <Log Enabled="True" Count="0" LogFileWithDateInName="False">
    <FileName>$dclog</FileName>
    <Options>1023</Options>
  </Log>
  <Plugins>
    <WcxPlugins>
      <WcxPlugin Enabled="True">
        <ArchiveExt>vusk</ArchiveExt>
        <Path>$module</Path>
        <Flags>4</Flags>
      </WcxPlugin>
    </WcxPlugins>
  </Plugins>
</doublecmd>
EOF

  # Xvfb picks a free display itself and reports it.
  timeout -k 5 300 Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp \
    3>"$run/display" >"$run/xvfb.log" 2>&1 &
  pids+=($!)
  if ! WaitFor 20 test -s "$run/display"; then
    Log "window system: Xvfb did not report a display"
    return $kTimeout
  fi
  export DISPLAY=":$(tr -d '[:space:]' <"$run/display")"
  Log "attempt $attempt on display $DISPLAY"
  # A private home and language keep the program's titles and state stable.
  export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache
  export XDG_DATA_HOME=$home/.local/share LANG=C.UTF-8 LC_ALL=C.UTF-8
  export NO_AT_BRIDGE=1 TEMP=$run/modtmp
  unset DBUS_SESSION_BUS_ADDRESS

  # Without a window manager the program starts slowly and ignores keys.
  timeout -k 5 300 openbox --sm-disable >"$run/openbox.log" 2>&1 &
  pids+=($!)
  if ! WaitFor 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'; then
    Log "window system: openbox did not take the display"
    return $kTimeout
  fi

  timeout -k 5 240 doublecmd --no-splash --config-dir="$cfg" \
    -L "$package" -R "$out" -P L >"$run/doublecmd.out" 2>&1 &
  local dc=$!
  pids+=($dc)
  local win=""
  # Only the mapped main window: the program keeps other, hidden windows.
  FindMain() {
    win=$(xdotool search --onlyvisible --name '^Double Commander' | head -1) &&
      [ -n "$win" ]
  }
  if ! WaitFor 60 FindMain; then
    kill -0 "$dc" 2>/dev/null || { Log "FAIL: doublecmd exited at start"; return 1; }
    Log "window system: no Double Commander window"
    return $kTimeout
  fi
  X windowactivate --sync "$win" || return $kTimeout
  # The panels fill in after the window maps; keys sent earlier are lost.
  sleep 2
  X key Return || return $kTimeout
  sleep 2
  kill -0 "$dc" 2>/dev/null || { Log "FAIL: doublecmd died opening the package"; return 1; }
  import -window root "$artifacts/1-package-listing-attempt$attempt.png"

  local dialog="" try
  FindDialog() {
    dialog=$(xdotool search --onlyvisible --name '^Copy file' | head -1) &&
      [ -n "$dialog" ]
  }
  # Under load the program sometimes drops keys for a while after entering the
  # package; the selection and F5 are harmless to repeat until the dialog shows.
  for try in 1 2 3 4 5 6; do
    X windowactivate --sync "$win" || return $kTimeout
    X key ctrl+a || return $kTimeout
    sleep 0.5
    X key F5 || return $kTimeout
    WaitFor 8 FindDialog && break
    Log "no copy dialog yet (try $try)"
    [ "$try" -eq 1 ] && import -window root "$artifacts/no-copy-dialog-attempt$attempt.png"
  done
  if [ -z "$dialog" ]; then
    Log "window system: no copy dialog"
    return $kTimeout
  fi
  X windowactivate --sync "$dialog" || return $kTimeout
  sleep 0.5
  import -window root "$artifacts/2-copy-dialog-attempt$attempt.png"
  X key Return || return $kTimeout

  local want=${#expected[@]}
  DoneCount() { [ "$(grep -c 'Done: Extract file' "$dclog" 2>/dev/null)" -ge "$want" ]; }
  if ! WaitFor 30 DoneCount; then
    kill -0 "$dc" 2>/dev/null || { Log "FAIL: doublecmd died extracting"; return 1; }
    if FindDialog; then
      Log "window system: the copy dialog ignored Return"
      return $kTimeout
    fi
    if [ -e "$out/$(basename "$package")" ]; then
      Log "window system: Return did not enter the package (it was copied whole)"
      return $kTimeout
    fi
    Log "FAIL: the log shows $(grep -c 'Done: Extract file' "$dclog" 2>/dev/null) of $want extractions"
    cp "$dclog" "$artifacts/doublecmd-attempt$attempt.log" 2>/dev/null
    return 1
  fi
  sleep 1
  # The renamed pair as the program lists it inside the package's System
  # folder: folders come first, after [..], in name order.
  local downs=() dir
  while IFS= read -r dir; do
    downs+=(Down)
    [ "$dir" = System ] && break
  done < <(cd "$src" && find . -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | LC_ALL=C sort -f)
  WaitFor 10 FindMain && X windowactivate --sync "$win" &&
    X key Home "${downs[@]}" Return && sleep 1.5 &&
    import -window root "$artifacts/3-system-folder-attempt$attempt.png"

  for try in 1 2; do
    WaitFor 10 FindMain && X windowactivate --sync "$win" && X key alt+x
    WaitFor 10 sh -c "! kill -0 $dc" && break
    Log "note: doublecmd did not quit on alt+x (try $try)"
  done
  cp "$dclog" "$artifacts/doublecmd-attempt$attempt.log" 2>/dev/null
  cp "$run/openbox.log" "$artifacts/openbox-attempt$attempt.log" 2>/dev/null
  cp "$run/doublecmd.out" "$artifacts/doublecmd-out-attempt$attempt.log" 2>/dev/null
  StopAll
  CheckTree "$out" "$dclog" "$package" "$run/modtmp"
}

# --- Checks on disk ------------------------------------------------------------
CheckTree() {
  local out=$1 dclog=$2 package=$3 modtmp=$4 failed=0 name
  for name in "${!expected[@]}"; do
    if [ ! -f "$out/$name" ]; then
      Log "FAIL: missing $name"
      failed=1
    elif ! cmp -s "$out/$name" "${expected[$name]}"; then
      Log "FAIL: $name differs ($(stat -c %s "$out/$name") bytes, want $(stat -c %s "${expected[$name]}"))"
      failed=1
    fi
    if ! grep -qF "Done: Extract file $package/$name -> $out/$name" "$dclog"; then
      Log "FAIL: the log has no extraction of $name"
      failed=1
    fi
  done
  while IFS= read -r -d '' name; do
    name=${name#./}
    [ -n "${expected[$name]+x}" ] || { Log "FAIL: unexpected file $name"; failed=1; }
  done < <(cd "$out" && find . -type f -print0)
  local size
  size=$(stat -c %s "$out/System/! make VUSK.bat" 2>/dev/null || echo none)
  if [ "$size" != $((146 + 3 * ${#product})) ]; then
    Log "FAIL: the rebuild script is $size bytes, want $((146 + 3 * ${#product}))"
    failed=1
  fi
  if [ -n "$(ls -A "$modtmp")" ]; then
    Log "FAIL: the module left files in its temporary folder: $(ls -A "$modtmp")"
    failed=1
  fi
  if grep -q 'Error' "$dclog"; then
    Log "FAIL: the program logged errors:"
    grep 'Error' "$dclog" | head -20
    failed=1
  fi
  ((failed == 0)) && Log "extracted ${#expected[@]} files byte-exact, names as listed"
  return $failed
}

work=$(mktemp -d "${TMPDIR:-/tmp}/vusk-e2e.XXXXXX")
if [ -n "$given_package" ]; then
  src=$given_source
else
  MakeFixture
fi
ExpectedTree
Log "package ${given_package:-built from the fixture}, product $product"

for attempt in 1 2; do
  RunOnce "$attempt"
  rc=$?
  StopAll
  case $rc in
    0) Log "PASS (screenshots in $artifacts)"; exit 0 ;;
    "$kTimeout") Log "window-system timeout on attempt $attempt" ;;
    *) Log "FAIL (screenshots and log in $artifacts)"; exit 1 ;;
  esac
done
Log "FAIL: window-system timeout twice"
exit 1
