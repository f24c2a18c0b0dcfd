#!/usr/bin/env bash
# End-to-end run of the Linux module in the real Double Commander (Debian's
# doublecmd-gtk) under a virtual display, as a user sets it up: the module
# registered with the flags from its own GetPackerCaps(), the package opened
# with Ctrl+PgDn, everything copied out with F5 and compared byte for byte.
#
# usage: doublecmd_e2e.sh SCENARIO BIN_DIR ARTIFACT_DIR SOURCE_ROOT
#   SCENARIO  sample | manifest | codepage | skip | test
#   BIN_DIR   holds vusk.wcx, spy.wcx and vusk-e2e-helper
# exit:  0 pass, 1 fail, 77 skipped (doublecmd not installed)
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
module=$bin/vusk.wcx
spy=$bin/spy.wcx
helper=$bin/vusk-e2e-helper
vusk=$bin/vusk
for f in "$module" "$spy" "$helper" "$vusk"; do
  [ -f "$f" ] || { echo "FAIL: $f is not built" >&2; exit 1; }
done

artifacts=$(realpath -m "$3")/$scenario
mkdir -p "$artifacts"
rm -f "$artifacts"/*.png "$artifacts"/*.log "$artifacts"/*.txt
dc_version=1.0.10
spy_scenarios="test"

work=""
Cleanup() {
  StopAll
  [ -n "$work" ] && rm -rf "$work"
}
trap Cleanup EXIT
trap 'exit 1' INT TERM HUP
work=$(mktemp -d "${TMPDIR:-/tmp}/vusk-e2e.XXXXXX")
temp=$work/temp

HostPath() { realpath -m "$1"; }

# As a user registers it: the tool's own command writes the entry.
RegisterModule() {
  timeout 30 "$vusk" --module "$2" register-doublecmd --config-dir "$1" |
    sed 's/^/e2e: /'
  return "${PIPESTATUS[0]}"
}

StartSession() {
  StartDisplay "$work" || return $?
  # A private home and language keep the program's titles and state stable.
  local home=$work/home
  mkdir -p "$home"
  export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache
  export XDG_DATA_HOME=$home/.local/share LANG=C.UTF-8 LC_ALL=C.UTF-8
  export NO_AT_BRIDGE=1
  unset DBUS_SESSION_BUS_ADDRESS
  rm -rf "$temp"
  mkdir -p "$temp"
  export TEMP=$temp TMPDIR=$temp
}

StopSession() { StopAll; }

caps=""
GetCaps() {
  caps=$(timeout 30 "$helper" caps "$module")
  [[ "$caps" =~ ^[0-9]+$ ]] || { Log "FAIL: GetPackerCaps() gave '$caps'"; return 1; }
}

Pack() {
  local args=() i
  for i in "${!entry_names[@]}"; do
    args+=("${entry_names[i]}" "${entry_files[i]}")
  done
  timeout 60 "$helper" pack "$1" "${args[@]}" ||
    { Log "FAIL: cannot write the package"; return 1; }
}

LaunchProgram() {
  local cfg=$1 pkgdir=$2 out=$3
  timeout -k 5 300 doublecmd --no-splash --config-dir="$cfg" \
    -L "$pkgdir" -R "$out" -P L >"$work/doublecmd.out" 2>&1 &
  dc=$!
  pids+=($dc)
}

PackageFolder() { printf '%s' "$1/pkg"; }

# Names stored in a Windows code page reach the disk under their UTF-8 form;
# names that are UTF-8 already stay as they are.
PrepareHost() {
  case $scenario in
    codepage)
      printf 'cafe\r\n' >"$work/src/cafe.txt"
      printf 'notas\r\n' >"$work/src/notas.txt"
      printf 'zoe\r\n' >"$work/src/zoe.txt"
      AddEntry $'Caf\xe9.txt' "$work/src/cafe.txt" 'Café.txt'
      AddEntry $'M\xfasica\\Notas.txt' "$work/src/notas.txt" 'Música/Notas.txt'
      AddEntry 'Zoë.txt' "$work/src/zoe.txt" ;;
    *) Log "FAIL: unknown scenario $scenario"; return 1 ;;
  esac
  ExpectScript "$work/script.bat"
}

CheckHost() { :; }

Main
