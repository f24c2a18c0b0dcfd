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

HostPath() {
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
dc_version=1.0.11
spy_scenarios="nonansi test"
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
    printf '"TEMP"="%s"\r\n"TMP"="%s"\r\n\r\n' "$(RegString "$(HostPath "$temp")")" \
      "$(RegString "$(HostPath "$temp")")"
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
  timeout -k 5 60 "$wine" reg import "$(HostPath "$reg")" >"$work/reg.log" 2>&1 ||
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
  caps=$(Wine "$helper" caps "$(HostPath "$module")" | tr -d '\r\n')
  [[ "$caps" =~ ^[0-9]+$ ]] || { Log "FAIL: GetPackerCaps() gave '$caps'"; return 1; }
}

# Writes the package PATH from entry_names/entry_files.
Pack() {
  local args=() i
  for i in "${!entry_names[@]}"; do
    args+=("${entry_names[i]}" "$(HostPath "${entry_files[i]}")")
  done
  Wine "$helper" pack "$(HostPath "$1")" "${args[@]}" ||
    { Log "FAIL: cannot write the package"; return 1; }
}


LaunchProgram() {
  local cfg=$1 pkgdir=$2 out=$3
  timeout -k 5 300 "$wine" "$dc_exe" --no-splash --config-dir="$(HostPath "$cfg")" \
    -L "$(HostPath "$pkgdir")" -R "$(HostPath "$out")" -P L >"$work/doublecmd.out" 2>&1 &
  dc=$!
  pids+=($dc)
}

StopSession() {
  StopWineserver
  StopAll
}

# A folder name outside the ANSI code page for that scenario.
PackageFolder() {
  if [ "$scenario" = nonansi ]; then
    printf '%s' "$1/包裹 Пакет"
  else
    printf '%s' "$1/pkg"
  fi
}

# Entries named like Windows devices arrive under the module's changed names;
# look-alikes keep theirs.
PrepareHost() {
  local n
  case $scenario in
    nonansi)
      MakeManifestFixture "$work/src"
      AddFolder "$work/src" ;;
    devices)
      # The helper reads each entry's bytes under Windows, so the source files
      # must not have device names themselves.
      local i=0 pair
      for pair in 'NUL:_NUL' 'COM1.log:_COM1.log' 'sub\aux.txt:sub/_aux.txt' \
        'conout$.txt:_conout$.txt' 'CONIN$:_CONIN$' 'COM0.log:_COM0.log' \
        'NUL .txt:_NUL .txt' 'NULL.txt:' 'COM10.txt:' 'console.txt:' \
        'CONOUT.txt:' 'plain.txt:'; do
        i=$((i + 1))
        printf 'bytes of %s\r\n' "${pair%%:*}" >"$work/src/entry$i"
        AddEntry "${pair%%:*}" "$work/src/entry$i" "${pair#*:}"
      done ;;
    *) Log "FAIL: unknown scenario $scenario"; return 1 ;;
  esac
  ExpectScript "$work/script.bat"
}

CheckHost() {
  local run=$1 out=$2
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
}

Main
