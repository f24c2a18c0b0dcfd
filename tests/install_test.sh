#!/usr/bin/env bash
# cmake --install into a scratch prefix, then the installed vusk lists and
# extracts the sample through the installed module (found from bin/ alone)
# and the installed Midnight Commander helper lists it too.
#
# usage: install_test.sh BUILD_DIR SAMPLE.vusk
set -euo pipefail
build=$1
sample=$(realpath "$2")
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vusk-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix/usr" >"$prefix/install.log"
# Away from the build tree, so nothing of it can be used by accident.
mkdir "$prefix/elsewhere"
cd "$prefix/elsewhere"
for f in bin/vusk bin/vusk-pack lib/vusk/vusk.wcx lib/vusk/vusk.cfg.sample \
         lib/mc/extfs.d/uvusk share/vusk/mc.ext.ini share/doc/vusk/README.md \
         share/doc/vusk/copyright share/doc/vusk/changelog.gz share/doc/vusk/CHANGELOG.md \
         share/man/man1/vusk.1.gz share/man/man1/vusk-pack.1.gz; do
  [ -f "$prefix/usr/$f" ] || fail "$f is not installed"
done
[ ! -e "$prefix/usr/bin/vusk.wcx" ] || fail "a module beside the tool would hide the installed one"

vusk=$prefix/usr/bin/vusk
# The module's path as a person would write it, not through bin/../lib.
real=$(realpath "$prefix/usr")
"$vusk" --version | grep -qxF "module: $real/lib/vusk/vusk.wcx" ||
  fail "--version names the module as: $("$vusk" --version | grep module)"
"$vusk" info "$sample" | grep -qxF "settings file:    $real/lib/vusk/vusk.cfg (not there: the defaults)" ||
  fail "info names the settings file as: $("$vusk" info "$sample" | grep settings)"
"$vusk" list "$sample" >list.txt || fail "the installed vusk cannot list the sample"
grep -qF '! make VUSK.bat' list.txt || fail "no script entry in the listing"
"$vusk" extract "$sample" -C out >/dev/null || fail "the installed vusk cannot extract"
[ -s "out/System/! make VUSK.bat" ] || fail "the script was not extracted"
# The same through the helper mc would run.
"$prefix/usr/lib/mc/extfs.d/uvusk" list "$sample" >mc.txt || fail "uvusk list failed"
grep -qE '^-rw-r--r-- 1 0 0 [0-9]+ [0-9]{2}-[0-9]{2}-[0-9]{4} [0-9:]{8} System/! make VUSK\.bat$' mc.txt ||
  fail "uvusk lists no script entry: $(cat mc.txt)"
echo "installed into $prefix/usr: vusk, module, helper work from there"
