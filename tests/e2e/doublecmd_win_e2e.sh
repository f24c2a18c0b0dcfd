#!/usr/bin/env bash
# End-to-end run of the Windows module in Double Commander for Windows x64
# under wine and a virtual display, as a user meets it: the module registered
# with the flags from its own GetPackerCaps(), the package opened with
# Ctrl+PgDn, everything copied out with F5 and compared byte for byte.
#
# usage: doublecmd_win_e2e.sh SCENARIO BIN_DIR ARTIFACT_DIR SOURCE_ROOT
#   SCENARIO  sample | manifest | skip | devices | nonansi | test
#   BIN_DIR   holds vusk.wcx64, spy.wcx64 and vusk-e2e-helper.exe
#   The program tree comes from SOURCE_ROOT/../shared/hosts.
# exit:  0 pass, 1 fail, 77 skipped (program tree or wine missing)
set -uo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 SCENARIO BIN_DIR ARTIFACT_DIR SOURCE_ROOT" >&2
  exit 2
fi
scenario=$1
bin=$(realpath "$2")
root=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

hosts=$root/../shared/hosts
tarball=$hosts/doublecmd-1.0.11-win64.tar.xz
if [ ! -f "$tarball" ]; then
  echo "SKIP: no Double Commander for Windows at $tarball (this project's machines have it)"
  exit 77
fi
wine=""
if command -v wine64 >/dev/null 2>&1; then wine=wine64
elif [ -x /usr/lib/wine/wine64 ]; then wine=/usr/lib/wine/wine64
elif command -v wine >/dev/null 2>&1; then wine=wine; fi
for tool in "$wine" wineserver Xvfb openbox xdotool xprop import; do
  if [ -z "$tool" ] || ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAIL: ${tool:-wine} is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done
module=$bin/vusk.wcx64
spy=$bin/spy.wcx64
helper=$bin/vusk-e2e-helper.exe
for f in "$module" "$spy" "$helper"; do
  [ -f "$f" ] || { echo "FAIL: $f is not built" >&2; exit 1; }
done

# The program tree and the wine prefix are kept in the build tree between runs;
# each scenario gets its own work folder and screenshots.
state=$(dirname "$bin")/e2e-doublecmd-win
artifacts=$(realpath -m "$3")/$scenario
mkdir -p "$state" "$artifacts"
rm -f "$artifacts"/*.png "$artifacts"/*.log "$artifacts"/*.txt
export WINEPREFIX=$state/wineprefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8 LC_ALL=C.UTF-8
unset WINESERVER

WinPath() {
  local p
  p=$(realpath -m "$1")
  printf 'Z:%s' "${p//\//\\}"
}

work=""
wineserver_pid=""
Cleanup() {
  StopWineserver
  StopAll
  [ -n "$work" ] && rm -rf "$work"
}
trap Cleanup EXIT
trap 'exit 1' INT TERM HUP

if [ ! -x "$state/dc-win64/doublecmd.exe" ] || [ "$tarball" -nt "$state/dc-win64/doublecmd.exe" ]; then
  rm -rf "$state/dc-win64"
  tar -xJf "$tarball" -C "$state" || { Log "FAIL: cannot unpack $tarball"; exit 1; }
  touch "$state/dc-win64/doublecmd.exe"
fi
dc_exe=$state/dc-win64/doublecmd.exe
work=$(mktemp -d "$state/run-$scenario.XXXXXX")
temp=$state/temp
devices=$state/devices

# --- The session: display, window manager, then a persistent wineserver -------
# A wine program started before the display is up leaves wineserver's desktop
# process without one, and the next GUI program exits with no window.
StartSession() {
  StartDisplay "$work" || return $?
  mkdir -p "$WINEPREFIX"
  StartWineserver
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    Log "creating the wine prefix (once)"
    timeout -k 5 180 "$wine" wineboot -i >"$work/wineboot.log" 2>&1 ||
      { Log "window system: wineboot failed"; return $kTimeout; }
  fi
  # Wine takes TEMP from its registry, not from the environment. Device names
  # lead through the prefix's dosdevices links, which wine rebuilds for serial
  # and parallel ports from its Ports key; pointing them all at plain files here
  # shows any byte that reaches a device.
  rm -rf "$temp" "$devices"
  mkdir -p "$temp" "$devices"
  local dev reg=$work/settings.reg
  {
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Environment]\r\n'
    printf '"TEMP"="%s"\r\n"TMP"="%s"\r\n\r\n' "$(RegString "$(WinPath "$temp")")" \
      "$(RegString "$(WinPath "$temp")")"
    printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
    for dev in COM{1..9} LPT{1..9}; do
      : >"$devices/$dev"
      printf '"%s"="%s"\r\n' "$dev" "$devices/$dev"
    done
  } >"$reg"
  for dev in aux prn; do
    : >"$devices/$dev"
    ln -sfn "$devices/$dev" "$WINEPREFIX/dosdevices/$dev"
  done
  timeout -k 5 60 "$wine" reg import "$(WinPath "$reg")" >"$work/reg.log" 2>&1 ||
    { Log "window system: cannot write the prefix's settings"; return $kTimeout; }
  # The ports are linked when wine starts its devices: start afresh.
  StopWineserver
  StartWineserver
  sleep 0.1
  touch "$work/devices-ready"
}

StartWineserver() {
  timeout -k 5 900 wineserver -f -p >>"$work/wineserver.log" 2>&1 &
  wineserver_pid=$!
  pids+=($wineserver_pid)
}

# Ends the wine session and waits until its server is gone.
StopWineserver() {
  [ -n "$wineserver_pid" ] || return 0
  timeout 10 wineserver -k >/dev/null 2>&1
  WaitFor 10 sh -c "! kill -0 $wineserver_pid" || kill -KILL "$wineserver_pid" 2>/dev/null
  wait "$wineserver_pid" 2>/dev/null
  local i kept=()
  for i in "${pids[@]}"; do [ "$i" = "$wineserver_pid" ] || kept+=("$i"); done
  pids=("${kept[@]}")
  wineserver_pid=""
}

RegString() { printf '%s' "${1//\\/\\\\}"; }

Wine() { timeout -k 5 60 "$wine" "$@"; }

caps=""
GetCaps() {
  caps=$(Wine "$helper" caps "$(WinPath "$module")" | tr -d '\r\n')
  [[ "$caps" =~ ^[0-9]+$ ]] || { Log "FAIL: GetPackerCaps() gave '$caps'"; return 1; }
}

# Writes the package PATH from entry_names/entry_files.
Pack() {
  local args=() i
  for i in "${!entry_names[@]}"; do
    args+=("${entry_names[i]}" "$(WinPath "${entry_files[i]}")")
  done
  Wine "$helper" pack "$(WinPath "$1")" "${args[@]}" ||
    { Log "FAIL: cannot write the package"; return 1; }
}

# A fresh configuration registering MODULE for *.vusk with the module's flags;
# the program logs each extraction and test.
WriteConfig() {
  local cfg=$1 mod=$2 dclog=$3
  mkdir -p "$cfg"
  cat >"$cfg/doublecmd.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<doublecmd DCVersion="1.0.11" ConfigVersion="13">
  <Log Enabled="True" Count="0" LogFileWithDateInName="False">
    <FileName>$(WinPath "$dclog")</FileName>
    <Options>1023</Options>
  </Log>
  <Plugins>
    <WcxPlugins>
      <WcxPlugin Enabled="True">
        <ArchiveExt>vusk</ArchiveExt>
        <Path>$(WinPath "$mod")</Path>
        <Flags>$caps</Flags>
      </WcxPlugin>
    </WcxPlugins>
  </Plugins>
</doublecmd>
EOF
}

dc="" win=""
# The program's questions (Skip/Abort, confirmations) carry its bare name.
readonly kAskTitle='^Double Commander$'
# Starts the program with the package folder on the left (cursor on the
# package) and OUT on the right.
StartProgram() {
  local pkgdir=$1 out=$2 cfg=$3
  timeout -k 5 300 "$wine" "$dc_exe" --no-splash --config-dir="$(WinPath "$cfg")" \
    -L "$(WinPath "$pkgdir")" -R "$(WinPath "$out")" -P L >"$work/doublecmd.out" 2>&1 &
  dc=$!
  pids+=($dc)
  if ! WaitFor 60 FindWindow '^Double Commander'; then
    kill -0 "$dc" 2>/dev/null || { Log "FAIL: the program exited at start"; return 1; }
    Log "window system: no Double Commander window"
    return $kTimeout
  fi
  win=$found
  X windowactivate --sync "$win" || return $kTimeout
  # The panels fill in after the window maps; keys sent earlier are lost.
  sleep 2
  X key Home Down || return $kTimeout
  sleep 0.5
}

Alive() {
  kill -0 "$dc" 2>/dev/null || { Log "FAIL: the program died $1"; return 1; }
}

OpenPackage() {
  local step=$1
  X windowactivate --sync "$win" && X key ctrl+Next || return $kTimeout
  sleep 2
  Alive "opening the package" || return 1
  Shot "$step-package-listing"
}

# Select all, F5, Return in the copy dialog. Keys dropped while the program
# settles are harmless to repeat until the dialog shows.
CopyAll() {
  local step=$1 try dialog=""
  for try in 1 2 3 4 5 6; do
    X windowactivate --sync "$win" || return $kTimeout
    X key ctrl+a || return $kTimeout
    sleep 0.5
    X key F5 || return $kTimeout
    WaitFor 8 FindWindow '^Copy file' && { dialog=$found; break; }
    Log "no copy dialog yet (try $try)"
  done
  [ -n "$dialog" ] || { Log "window system: no copy dialog"; return $kTimeout; }
  X windowactivate --sync "$dialog" || return $kTimeout
  sleep 0.5
  Shot "$step-copy-dialog"
  X key Return || return $kTimeout
}

DoneCount() { grep -c "Done: $1" "$dclog" 2>/dev/null || true; }

# Waits until the log shows N lines "Done: WHAT" (bounded).
WaitDone() {
  local what=$1 n=$2
  WaitFor 40 sh -c "[ \$(grep -c 'Done: $what' '$dclog' 2>/dev/null) -ge $n ]"
}

Quit() {
  local try
  for try in 1 2; do
    WaitFor 10 FindWindow '^Double Commander' && X windowactivate --sync "$found" && X key alt+x
    WaitFor 15 sh -c "! kill -0 $dc" && break
    Log "note: the program did not quit on alt+x (try $try)"
  done
  cp "$dclog" "$artifacts/doublecmd.log" 2>/dev/null
  cp "$work/doublecmd.out" "$artifacts/doublecmd-out.log" 2>/dev/null
}

# Lists the visible windows other than the main one, for the record.
OtherWindows() {
  local w list=""
  for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    [ "$w" = "$win" ] && continue
    list+="[$(xdotool getwindowname "$w" 2>/dev/null)] "
  done
  printf '%s' "${list:-none besides the main window}"
}

# --- Scenarios -------------------------------------------------------------------
failed=0
dclog=""
# Builds the scenario's package into PKGDIR and fills `expected`.
Prepare() {
  local pkgdir=$1
  entry_names=() entry_files=() expected=() product=""
  mkdir -p "$work/src" "$pkgdir"
  case $scenario in
    sample)
      cp "$root/examples/sample.vusk" "$pkgdir/sample.vusk" || return 1
      AddFolder "$root/examples/sample"
      entry_names=()
      ExpectScript "$work/script.bat"
      return 0 ;;
    manifest | nonansi | test)
      MakeManifestFixture "$work/src"
      AddFolder "$work/src"
      ExpectScript "$work/script.bat" ;;
    skip)
      printf 'first\r\n' >"$work/src/first.txt"
      printf 'blocked\r\n' >"$work/src/blocked.txt"
      printf 'after\r\n' >"$work/src/after.txt"
      printf 'deeper\r\n' >"$work/src/deeper.txt"
      AddEntry 'First.txt' "$work/src/first.txt"
      AddEntry 'Blocked.txt' "$work/src/blocked.txt" -
      AddEntry 'After.txt' "$work/src/after.txt"
      AddEntry 'Sub\Deeper.txt' "$work/src/deeper.txt"
      ExpectScript "$work/script.bat" ;;
    devices)
      local n
      for n in NUL COM1.log aux.txt NULL.txt COM10.txt console.txt plain.txt; do
        printf 'bytes of %s\r\n' "$n" >"$work/src/$n"
      done
      AddEntry 'NUL' "$work/src/NUL" '_NUL'
      AddEntry 'COM1.log' "$work/src/COM1.log" '_COM1.log'
      AddEntry 'sub\aux.txt' "$work/src/aux.txt" 'sub/_aux.txt'
      AddEntry 'NULL.txt' "$work/src/NULL.txt"
      AddEntry 'COM10.txt' "$work/src/COM10.txt"
      AddEntry 'console.txt' "$work/src/console.txt"
      AddEntry 'plain.txt' "$work/src/plain.txt"
      ExpectScript "$work/script.bat" ;;
    *) Log "FAIL: unknown scenario $scenario"; return 1 ;;
  esac
  # The helper's ANSI command line cannot name a folder outside the code page.
  Pack "$work/$scenario.vusk" && mv "$work/$scenario.vusk" "$pkgdir/"
}

RunOnce() {
  local attempt=$1
  local run=$work/run$attempt
  local pkgdir=$run/pkg out=$run/out cfg=$run/config
  [ "$scenario" = nonansi ] && pkgdir="$run/包裹 Пакет"
  dclog=$run/doublecmd.log
  mkdir -p "$out"
  StartSession || return $?
  GetCaps || return 1
  Log "GetPackerCaps() = $caps"
  Prepare "$pkgdir" || return 1
  local registered=$module
  case $scenario in nonansi | test) registered=$spy ;; esac
  export VUSK_SPY_TARGET=$(WinPath "$module") VUSK_SPY_LOG=$(WinPath "$run/spy.log")
  WriteConfig "$cfg" "$registered" "$dclog"
  [ "$scenario" = skip ] && mkdir -p "$out/Blocked.txt"

  StartProgram "$pkgdir" "$out" "$cfg" || return $?
  Shot 1-package-in-panel
  if [ "$scenario" = test ]; then
    RunTestArchive
    return $?
  fi
  OpenPackage 2 || return $?
  CopyAll 3 || return $?

  local want=${#expected[@]}
  if [ "$scenario" = skip ]; then
    # The blocked entry fails; the program asks Skip or Abort, Skip the default.
    if ! WaitFor 30 sh -c "grep -q 'Error: Extract file' '$dclog'"; then
      Alive "extracting" || return 1
      Log "FAIL: no error for the entry whose destination is a folder"
      Shot 4-no-error
      Quit
      return 1
    fi
    # Each Skip the host shows the next error, if any; a host looping on the
    # blocked entry asks again and again.
    local presses=0 deadline=$((SECONDS + 40))
    while ((SECONDS < deadline && presses < 6)); do
      if FindWindow "$kAskTitle"; then
        sleep 0.5
        ((presses == 0)) && Shot 4-error-dialog
        X windowactivate --sync "$found" && X key Return
        presses=$((presses + 1))
        WaitFor 3 sh -c "! xdotool search --onlyvisible --name '$kAskTitle'"
        continue
      fi
      [ "$(DoneCount 'Extract file')" -ge "$want" ] && break
      sleep 0.3
    done
    if FindWindow "$kAskTitle"; then
      Shot 4-still-asking
      # Abort, the dialog's other button, ends the operation.
      X windowactivate --sync "$found" && X key Tab Return
      sleep 1
    fi
    Log "pressed Skip $presses time(s); errors logged: $(grep -c 'Error: Extract file' "$dclog")"
  fi
  if ! WaitDone 'Extract file' "$want"; then
    Alive "extracting" || return 1
    if FindWindow '^Copy file'; then
      Log "window system: the copy dialog ignored Return"
      return $kTimeout
    fi
    if [ -e "$out/$(basename "$pkgdir"/*.vusk)" ]; then
      Log "window system: Ctrl+PgDn did not enter the package (it was copied whole)"
      return $kTimeout
    fi
    Log "FAIL: the log shows $(DoneCount 'Extract file') of $want extractions"
    Shot 5-stuck
    Quit
    return 1
  fi
  sleep 1
  Shot 5-extracted
  Quit
  StopProgram
  CheckResults "$run" "$out"
}

StopProgram() {
  StopWineserver
  StopAll
}

CheckResults() {
  local run=$1 out=$2
  failed=0
  CheckTree "$out" "$dclog"
  CheckEmpty "$temp" "TEMP"
  case $scenario in
    skip)
      [ -d "$out/Blocked.txt" ] && [ -z "$(ls -A "$out/Blocked.txt")" ] ||
        { Log "FAIL: the folder in the blocked entry's way was changed"; failed=1; }
      [ "$(grep -c 'Error: Extract file' "$dclog")" -eq 1 ] ||
        { Log "FAIL: want exactly one logged error"; failed=1; } ;;
    *)
      if grep -q 'Error' "$dclog"; then
        Log "FAIL: the program logged errors:"
        grep 'Error' "$dclog" | head -10
        failed=1
      fi ;;
  esac
  if [ "$scenario" = devices ]; then
    local dev
    [ "$(readlink "$WINEPREFIX/dosdevices/com1")" = "$devices/COM1" ] ||
      { Log "FAIL: COM1 was not led to $devices/COM1"; failed=1; }
    # Opening a device for writing changes the file behind it, bytes or not.
    for dev in $(find "$devices" -type f -newer "$work/devices-ready" -printf '%f\n'); do
      Log "FAIL: device $dev was opened for writing ($(stat -c %s "$devices/$dev") bytes)"
      failed=1
    done
  fi
  if [ "$scenario" = nonansi ]; then
    grep '^OpenArchive' "$run/spy.log" >"$artifacts/open-archive.txt"
    Log "the program passed to OpenArchive: $(head -1 "$artifacts/open-archive.txt")"
  fi
  cp "$run/spy.log" "$artifacts/spy.log" 2>/dev/null
  ((failed == 0)) && Log "extracted ${#expected[@]} files byte-exact"
  return $failed
}

# Test Archive (Files > Test Archive(s), Shift+Alt+F9) on the package in the
# file panel, then on all entries inside the opened package. Records what the
# program does with these flags; the test inside the package must read every
# entry.
RunTestArchive() {
  local spylog=$run/spy.log
  : >"$spylog"
  X windowactivate --sync "$win" && X key shift+alt+F9 || return $kTimeout
  sleep 3
  Shot 2-test-on-panel
  local seen
  seen=$(OtherWindows)
  {
    echo "Test Archive with the package under the cursor in the file panel:"
    echo "  windows: $seen"
    echo "  module calls: $(wc -l <"$spylog")"
    sed 's/^/    /' "$spylog"
  } >"$artifacts/test-archive.txt"
  if FindWindow "$kAskTitle"; then
    X windowactivate --sync "$found" && X key Return
    sleep 3
    Shot 3-test-on-panel-confirmed
    echo "  after confirming: $(wc -l <"$spylog") module calls" >>"$artifacts/test-archive.txt"
  fi
  Log "Test Archive in the file panel:$(sed -n 2,3p "$artifacts/test-archive.txt" | tr -s ' ' | tr '\n' ';')"

  # Enter on the package, for the record: the program hands a file shown with
  # these flags to the system's association.
  : >"$spylog"
  X windowactivate --sync "$win" && X key Return || return $kTimeout
  sleep 3
  Shot 3-enter-on-package
  {
    echo "Enter on the package in the file panel:"
    echo "  windows: $(OtherWindows)"
    echo "  module calls: $(wc -l <"$spylog")"
  } >>"$artifacts/test-archive.txt"
  Log "Enter on the package: windows: $(OtherWindows); module calls: $(wc -l <"$spylog")"
  local try
  for try in 1 2 3; do
    FindWindow "$kAskTitle" || break
    X windowactivate --sync "$found" && X key Escape
    sleep 1
  done
  X windowactivate --sync "$win" && X key Home Down

  : >"$spylog"
  OpenPackage 4 || return $?
  local want=$((${#entry_names[@]} + 1))
  for try in 1 2 3; do
    X windowactivate --sync "$win" && X key ctrl+a && sleep 0.5 && X key shift+alt+F9 || return $kTimeout
    sleep 2
    if FindWindow "$kAskTitle"; then
      Shot 5-test-confirm
      X windowactivate --sync "$found" && X key Return
    fi
    WaitDone 'Test file integrity' "$want" && break
    Log "no test yet (try $try)"
  done
  sleep 1
  Shot 6-test-inside
  local tested
  tested=$(DoneCount 'Test file integrity')
  {
    echo "Test Archive on all entries inside the opened package:"
    echo "  windows: $(OtherWindows)"
    echo "  logged tests: $tested, errors: $(grep -c 'Error' "$dclog" 2>/dev/null)"
    echo "  module calls:"
    sed 's/^/    /' "$spylog"
  } >>"$artifacts/test-archive.txt"
  Quit
  StopProgram
  failed=0
  if [ "$tested" -ne "$want" ]; then
    Log "FAIL: $tested entries tested, want $want"
    failed=1
  fi
  if grep -q 'Error' "$dclog"; then
    Log "FAIL: the program logged errors:"
    grep 'Error' "$dclog" | head -10
    failed=1
  fi
  [ "$(grep -c 'op=1 .*-> 0$' "$spylog")" -eq "$want" ] ||
    { Log "FAIL: the module was not asked to test each entry once"; failed=1; }
  CheckEmpty "$temp" "TEMP"
  ((failed == 0)) && Log "Test Archive inside the package read all $want entries"
  return $failed
}

Log "scenario $scenario"
for attempt in 1 2; do
  RunOnce "$attempt"
  rc=$?
  StopProgram
  case $rc in
    0) Log "PASS (screenshots in $artifacts)"; exit 0 ;;
    "$kTimeout") Log "window-system timeout on attempt $attempt" ;;
    *) Log "FAIL (screenshots and logs in $artifacts)"; exit 1 ;;
  esac
done
Log "FAIL: window-system timeout twice"
exit 1
