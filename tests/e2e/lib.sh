# Shared by the Double Commander runs (sourced): process bookkeeping, bounded
# waits, the virtual display, fixture packages and the checks on disk.

# Every process a run starts is recorded here and ended in reverse order. Each
# one also runs under `timeout`, so nothing outlives a hard kill of the script.
pids=()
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

# A run returns 0 when checked and passed, 1 on a failed check or a crash, and
# this on a window-system timeout (worth one retry).
readonly kTimeout=2

# Starts Xvfb on a free display picked at random in 100..999 (other sessions
# share the machine) and openbox on it; exports DISPLAY. Logs go to DIR.
StartDisplay() {
  local dir=$1 try d
  for try in 1 2 3 4 5 6 7 8; do
    d=$((RANDOM % 900 + 100))
    [ -e "/tmp/.X$d-lock" ] || [ -e "/tmp/.X11-unix/X$d" ] && continue
    timeout -k 5 600 Xvfb ":$d" -screen 0 1280x800x24 -nolisten tcp \
      >"$dir/xvfb.log" 2>&1 &
    pids+=($!)
    export DISPLAY=":$d"
    WaitFor 10 xprop -root >/dev/null && break
    StopAll
    d=""
  done
  if [ -z "$d" ]; then
    Log "window system: no display started"
    return $kTimeout
  fi
  # Without a window manager the program starts slowly and ignores keys.
  timeout -k 5 600 openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  pids+=($!)
  if ! WaitFor 20 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'; then
    Log "window system: openbox did not take the display"
    return $kTimeout
  fi
  Log "display $DISPLAY"
}

# The first visible window whose title matches PATTERN, in $found.
found=""
FindWindow() {
  found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) &&
    [ -n "$found" ]
}

Shot() { import -window root "$artifacts/$1.png" 2>/dev/null; }

# --- Fixtures ------------------------------------------------------------------
# A package is described by two parallel arrays: entry names as stored
# (backslash-separated) and the files holding their bytes. `expected` maps the
# path each must reach under the destination ('/'-separated) to that file.
entry_names=()
entry_files=()
declare -A expected
product=""

# Adds entry NAME with the bytes of FILE, expected on disk as WANT (default:
# NAME with '/' separators).
AddEntry() {
  local name=$1 file=$2 want=${3-}
  entry_names+=("$name")
  entry_files+=("$file")
  [ -n "$want" ] || want=${name//\\//}
  [ "$want" = "-" ] || expected["$want"]=$file
}

# Adds every file under DIR as the package writer names it; the manifest pair
# is expected under the product's name, as the module lists it.
AddFolder() {
  local dir=$1 rel
  product=$(tr -d '\r' <"$dir/System/Manifest.ini" 2>/dev/null | awk -F= '
    /^\[/ { setup = ($0 == "[Setup]") }
    setup && $1 == "Product" { print substr($0, 9); exit }')
  while IFS= read -r -d '' rel; do
    rel=${rel#./}
    case "$rel" in
      System/Manifest.ini) AddEntry "${rel//\//\\}" "$dir/$rel" "System/!$product.ini" ;;
      System/Manifest.int) AddEntry "${rel//\//\\}" "$dir/$rel" "System/!$product.int" ;;
      *) AddEntry "${rel//\//\\}" "$dir/$rel" ;;
    esac
  done < <(cd "$dir" && find . -type f -print0 | LC_ALL=C sort -z)
}

# The generated rebuild script the module lists first when a manifest is
# present: CR LF after lines 1 to 8, nothing after 9.
ExpectScript() {
  local file=$1
  [ -n "$product" ] || product=VUSK
  printf '%s\r\n' "@echo off" "copy Manifest.ini bla.bak > nul" \
    "ucc master \"!$product\"" "del Manifest.*" \
    "move bla.bak Manifest.ini > nul" "del \"!$product.ini\"" \
    "del \"!$product.int\"" "cls" >"$file"
  printf 'del %%0' >>"$file"
  expected["System/! make VUSK.bat"]=$file
}

# A folder with the manifest pair, an empty file, a binary file larger than
# the module's copy chunk, deep folders and a name with a blank.
MakeManifestFixture() {
  local src=$1
  mkdir -p "$src/System" "$src/Maps/Deep/Er" "$src/Help" "$src/Textures"
  printf '[Setup]\r\nProduct=DemoPack\r\n' >"$src/System/Manifest.ini"
  printf '[Public]\r\nObject=(Name=DemoPack.Setup,Class=Package)\r\n' \
    >"$src/System/Manifest.int"
  printf 'Read me first.\r\n' >"$src/Help/Read Me.txt"
  : >"$src/Textures/empty.utx"
  local all="" i
  for i in $(seq 0 255); do all+="\\$(printf '%03o' "$i")"; done
  for i in $(seq 1 300); do printf "$all"; done >"$src/Maps/Deep/Er/level.unr"
  printf 'x%.0s' $(seq 1 777) >"$src/Maps/short.txt"
  printf '; system file\r\n' >"$src/System/Core.u"
}

# --- Checks on disk --------------------------------------------------------------
# Every expected file is in OUT byte for byte and nothing else is there; LOG
# (the program's log) names each extraction. Sets `failed`.
CheckTree() {
  local out=$1 dclog=$2 name
  for name in "${!expected[@]}"; do
    if [ ! -f "$out/$name" ]; then
      Log "FAIL: missing $name"
      failed=1
    elif ! cmp -s "$out/$name" "${expected[$name]}"; then
      Log "FAIL: $name differs ($(stat -c %s "$out/$name") bytes, want $(stat -c %s "${expected[$name]}"))"
      failed=1
    fi
  done
  while IFS= read -r -d '' name; do
    name=${name#./}
    [ -n "${expected[$name]+x}" ] || { Log "FAIL: unexpected file $name"; failed=1; }
  done < <(cd "$out" && find . -type f -print0)
  local done_count
  done_count=$(grep -c 'Done: Extract file' "$dclog" 2>/dev/null)
  if [ "${done_count:-0}" -ne "${#expected[@]}" ]; then
    Log "FAIL: the log shows $done_count extractions, want ${#expected[@]}"
    failed=1
  fi
}

# TEMP must be as empty after the run as before it.
CheckEmpty() {
  local dir=$1 what=$2
  if [ -n "$(ls -A "$dir" 2>/dev/null)" ]; then
    Log "FAIL: $what is not empty: $(ls -A "$dir" | head -5 | tr '\n' ' ')"
    failed=1
  fi
}
