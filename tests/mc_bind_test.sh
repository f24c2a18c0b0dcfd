#!/usr/bin/env bash
# mc-bind.sh and mc-bind.sh --remove on a private home: a bind and a remove
# leave the user's mc.ext.ini exactly as it was (or absent, when the bind
# made it as a copy of the system file), keep the user's own later edits,
# and take away only vusk's section and link.
#
# usage: mc_bind_test.sh BUILD_DIR
# exit:  0 pass, 1 fail, 77 skipped (no system mc.ext.ini: mc not installed)
set -uo pipefail
build=$(realpath "$1")
system=""
for f in /etc/mc/mc.ext.ini /usr/share/mc/mc.ext.ini; do
  [ -f "$f" ] && { system=$f; break; }
done
[ -n "$system" ] || { echo "SKIP: no system mc.ext.ini (mc is not installed)"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vusk-mcbind.XXXXXX")
trap 'rm -rf "$work"' EXIT
fails=0
Fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
# A prefix other than /usr, so that the bind also links the helper.
cmake --install "$build" --prefix "$work/prefix" >/dev/null || { echo "FAIL: install"; exit 1; }
bind=$work/prefix/share/vusk/mc-bind.sh
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
ext=$XDG_CONFIG_HOME/mc/mc.ext.ini
link=$XDG_DATA_HOME/mc/extfs.d/uvusk
Reset() { rm -rf "$HOME"; mkdir -p "$HOME"; }

# 1. No file of the user's: the bind copies the system file, the remove
#    deletes that copy and the link.
Reset
"$bind" >/dev/null || Fail "bind"
grep -q '^\[vusk\]' "$ext" || Fail "no [vusk] after bind"
[ -L "$link" ] || Fail "no helper link after bind"
"$bind" >/dev/null || Fail "second bind"
[ "$(grep -c '^\[vusk\]' "$ext")" = 1 ] || Fail "a second bind added a second section"
"$bind" --remove >/dev/null || Fail "remove"
[ ! -e "$ext" ] || Fail "the untouched copy was left: $(head -3 "$ext")"
[ ! -e "$link" ] && [ ! -L "$link" ] || Fail "the helper link was left"
"$bind" --remove >/dev/null || Fail "a second remove fails"

# 2. The user's own file: restored byte for byte.
Reset
mkdir -p "${ext%/*}"
printf '# mine\n[mine]\nShell=.mine\nOpen=true\n' >"$ext"
cp "$ext" "$work/before"
"$bind" >/dev/null && "$bind" --remove >/dev/null || Fail "bind/remove of the user's file"
cmp -s "$ext" "$work/before" || Fail "the user's file changed: $(diff "$work/before" "$ext")"

# 3. A copy the user edited after the bind: the edit stays, vusk goes.
Reset
"$bind" >/dev/null
printf '\n[mine]\nShell=.mine\nOpen=true\n' >>"$ext"
"$bind" --remove >/dev/null || Fail "remove after an edit"
{ cat "$system"; printf '\n[mine]\nShell=.mine\nOpen=true\n'; } >"$work/want"
cmp -s "$ext" "$work/want" || Fail "edited copy: $(diff "$work/want" "$ext" | head)"

# 4. The section moved below another one by hand: only it goes.
Reset
mkdir -p "${ext%/*}"
{ printf '[a]\nShell=.a\n\n'; cat "$work/prefix/share/vusk/mc.ext.ini"; printf '\n[b]\nShell=.b\n'; } >"$ext"
"$bind" --remove >/dev/null
printf '[a]\nShell=.a\n\n\n[b]\nShell=.b\n' >"$work/want"
cmp -s "$ext" "$work/want" || Fail "moved section: $(diff "$work/want" "$ext")"

# 5. A link of the user's own that is not a uvusk helper stays.
Reset
mkdir -p "${link%/*}"
ln -s /bin/true "$link"
"$bind" --remove >/dev/null
[ -L "$link" ] || Fail "a foreign link was removed"

[ "$fails" -eq 0 ] && echo "mc-bind: all cases passed"
[ "$fails" -eq 0 ]
