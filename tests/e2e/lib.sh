# Shared by the end-to-end runs (sourced): process bookkeeping, bounded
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
# --- Driving the program ---------------------------------------------------------
# The script sourcing this defines the host's part: HostPath, StartSession,
# StopSession, GetCaps, Pack, LaunchProgram, PackageFolder, PrepareHost and
# CheckHost, and sets scenario, root, module, spy, spy_scenarios, dc_version,
# work, temp and artifacts.

# A fresh configuration registering MODULE for *.vusk with the module's flags;
# the program logs each extraction and test. A host script that defines
# RegisterModule registers the module the way its users do; otherwise the
# entry is written as the program's own Add dialog stores it.
WriteConfig() {
  local cfg=$1 mod=$2 dclog=$3 plugins=""
  mkdir -p "$cfg"
  if ! declare -F RegisterModule >/dev/null; then
    plugins="  <Plugins>
    <WcxPlugins>
      <WcxPlugin Enabled=\"True\">
        <ArchiveExt>vusk</ArchiveExt>
        <Path>$(HostPath "$mod")</Path>
        <Flags>$caps</Flags>
      </WcxPlugin>
    </WcxPlugins>
  </Plugins>
"
  fi
  cat >"$cfg/doublecmd.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<doublecmd DCVersion="$dc_version" ConfigVersion="13">
  <Log Enabled="True" Count="0" LogFileWithDateInName="False">
    <FileName>$(HostPath "$dclog")</FileName>
    <Options>1023</Options>
  </Log>
${plugins}</doublecmd>
EOF
  if declare -F RegisterModule >/dev/null; then
    RegisterModule "$cfg" "$mod" || { Log "FAIL: cannot register the module"; return 1; }
    grep -q "<Flags>$caps</Flags>" "$cfg/doublecmd.xml" ||
      { Log "FAIL: the registration lacks Flags $caps"; return 1; }
  fi
}

dc="" win=""
# The program's questions (Skip/Abort, confirmations) carry its bare name.
readonly kAskTitle='^Double Commander$'
# Starts the program with the package folder on the left (cursor on the
# package) and OUT on the right.
StartProgram() {
  local pkgdir=$1 out=$2 cfg=$3
  LaunchProgram "$cfg" "$pkgdir" "$out"
  # The first start in a new wine prefix takes longest.
  if ! WaitFor 90 FindWindow '^Double Commander'; then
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
    X windowactivate --sync "$win" && X key alt+x
    WaitFor 15 sh -c "! kill -0 $dc" && break
    Log "note: the program did not quit on alt+x (try $try)"
  done
  cp "$dclog" "$artifacts/doublecmd.log" 2>/dev/null
  cp "$work/doublecmd.out" "$artifacts/doublecmd-out.log" 2>/dev/null
}

# The visible windows besides the main one ($win), empty when there are
# none: an error dialog would be one.
OtherWindows() {
  local w list=""
  for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    [ "$w" = "$win" ] && continue
    list+="[$(xdotool getwindowname "$w" 2>/dev/null)] "
  done
  printf '%s' "$list"
}

# The same, for the record.
WindowsSeen() {
  local list
  list=$(OtherWindows)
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
    manifest | test)
      MakeManifestFixture "$work/src"
      # Enough bytes that a module which reads a large test on two threads
      # does so here, across the host's calls.
      if [ "$scenario" = test ]; then
        mkdir -p "$work/src/Maps/Big"
        local part
        for part in $(seq -w 1 40); do
          head -c 2097152 /dev/urandom >"$work/src/Maps/Big/part$part.bin"
        done
      fi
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
    *)
      PrepareHost || return 1 ;;
  esac
  # The helper's command line may not be able to name the package's folder.
  Pack "$work/$scenario.vusk" && mv "$work/$scenario.vusk" "$pkgdir/"
}

RunOnce() {
  local attempt=$1
  local run=$work/run$attempt
  local pkgdir=$run/pkg out=$run/out cfg=$run/config
  pkgdir=$(PackageFolder "$run")
  dclog=$run/doublecmd.log
  mkdir -p "$out"
  StartSession || return $?
  GetCaps || return 1
  Log "GetPackerCaps() = $caps"
  Prepare "$pkgdir" || return 1
  local registered=$module
  [[ " $spy_scenarios " == *" $scenario "* ]] && registered=$spy
  export VUSK_SPY_TARGET=$(HostPath "$module") VUSK_SPY_LOG=$(HostPath "$run/spy.log")
  WriteConfig "$cfg" "$registered" "$dclog" || return 1
  [ "$scenario" = skip ] && mkdir -p "$out/Blocked.txt"

  StartProgram "$pkgdir" "$out" "$cfg" || return $?
  Shot 1-package-in-panel
  if [ "$scenario" = test ]; then
    RunTestArchive
    return $?
  fi
  OpenPackage 2 || return $?
  CopyAll 3 || return $?
  # A dropped Ctrl+PgDn leaves the cursor on the package, and F5 copies the
  # package itself: take that copy away and enter the package again.
  local again
  for again in 1 2; do
    WaitFor 5 grep -q 'Done: Copy file\|Extract file' "$dclog"
    grep -q 'Done: Copy file' "$dclog" || break
    Log "Ctrl+PgDn was dropped; entering the package again"
    WaitFor 10 sh -c "! xdotool search --onlyvisible --name '^Copy file'"
    rm -f "$out"/*.vusk
    sed -i '/Done: Copy file/d' "$dclog"
    X windowactivate --sync "$win" && X key Home Down || return $kTimeout
    sleep 1
    OpenPackage 2 || return $?
    CopyAll 3 || return $?
  done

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
  StopSession
  CheckResults "$run" "$out"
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
  CheckHost "$run" "$out"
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
  seen=$(WindowsSeen)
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
    echo "  windows: $(WindowsSeen)"
    echo "  module calls: $(wc -l <"$spylog")"
  } >>"$artifacts/test-archive.txt"
  Log "Enter on the package: windows: $(WindowsSeen); module calls: $(wc -l <"$spylog")"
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
    echo "  windows: $(WindowsSeen)"
    echo "  logged tests: $tested, errors: $(grep -c 'Error' "$dclog" 2>/dev/null)"
    echo "  module calls:"
    sed 's/^/    /' "$spylog"
  } >>"$artifacts/test-archive.txt"
  Quit
  StopSession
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

# Runs the scenario, once more after a window-system timeout.
Main() {
  Log "scenario $scenario"
  local attempt rc
  for attempt in 1 2; do
    RunOnce "$attempt"
    rc=$?
    StopSession
    case $rc in
      0) Log "PASS (screenshots in $artifacts)"; return 0 ;;
      "$kTimeout") Log "window-system timeout on attempt $attempt" ;;
      *) Log "FAIL (screenshots and logs in $artifacts)"; return 1 ;;
    esac
  done
  Log "FAIL: window-system timeout twice"
  return 1
}
