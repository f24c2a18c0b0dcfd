#!/usr/bin/env bash
# Fails unless the module exports exactly the seven functions, undecorated,
# SetProcessDataProc at the same address as SetChangeVolProc, and on Windows
# with ordinals 1..7 in the published order. A 32-bit Windows module must
# also return from each export as __stdcall does, popping its arguments.
set -euo pipefail
module=$1
fail() { echo "check_exports: $module: $*" >&2; exit 1; }
want="CloseArchive GetPackerCaps OpenArchive ProcessFile ReadHeader SetChangeVolProc SetProcessDataProc"
# Argument bytes of each export with 4-byte pointers, in the order above.
argBytes=(4 0 4 16 8 8 8)

if [ "$(head -c 2 "$module")" = "MZ" ]; then
    dump=$(x86_64-w64-mingw32-objdump -p "$module")
    # Export address table: "[Ordinal] +base[ n] Export RVA" lines give
    # ordinal -> RVA; the name pointer table gives name -> ordinal.
    table=$(printf '%s\n' "$dump" | awk '
      /^\[Ordinal\/Name Pointer\] Table/ { inNames = 1; next }
      inNames && /^\t\[/ { gsub(/[\[\]]/, ""); print $1, $2; next }
      inNames && !/^\t/ { inNames = 0 }')
    names=$(printf '%s\n' "$table" | awk '{print $2}' | tr '\n' ' ' | sed 's/ $//')
    [ "$names" = "$want" ] || fail "exports are [$names], want [$want]"
    base=$(printf '%s\n' "$dump" | awk '/^Ordinal Base/ {print $3}')
    [ "$base" = "1" ] || fail "ordinal base is $base, want 1"
    # Name table entry i names ordinal base+i: ordinals 1..7 in order.
    i=0
    while read -r idx name; do
      [ "$idx" = "$i" ] || fail "$name has name index $idx, want $i"
      i=$((i + 1))
    done <<< "$table"
    rvas=$(printf '%s\n' "$dump" | awk '
      /^Export Address Table/ { inAddr = 1; next }
      inAddr && /^\t\[/ { for (i = 2; i <= NF; i++) if ($i == "Export") print $(i - 1); next }
      inAddr && !/^\t/ { inAddr = 0 }')
    count=$(printf '%s\n' "$rvas" | grep -c . || true)
    [ "$count" = "7" ] || fail "address table has $count entries, want 7"
    rva6=$(printf '%s\n' "$rvas" | sed -n 6p)
    rva7=$(printf '%s\n' "$rvas" | sed -n 7p)
    [ "$rva6" = "$rva7" ] || fail "SetChangeVolProc at $rva6 but SetProcessDataProc at $rva7"
    if grep -q '^Magic[[:space:]]*010b' <<< "$dump"; then
      # PE32: each export's code runs up to the next symbol; every return in
      # it must pop exactly the export's argument bytes.
      base=$(printf '%s\n' "$dump" | awk '/^ImageBase/ {print $2}')
      starts=$(x86_64-w64-mingw32-nm "$module" | awk '$2 ~ /^[Tt]$/ {print $1}' | sort -u)
      [ -n "$starts" ] || fail "no symbols to find the exports' ends (stripped?)"
      i=0
      for rva in $rvas; do
        start=$(printf '%x' $((0x$base + 0x$rva)))
        stop=""
        for a in $starts; do
          if ((0x$a > 0x$start)); then stop=$a; break; fi
        done
        [ -n "$stop" ] || fail "no end found for export $((i + 1))"
        rets=$(x86_64-w64-mingw32-objdump -d --start-address=0x$start --stop-address=0x$stop "$module" |
          awk -F'\t' '$3 ~ /^ret/ { sub(/ +$/, "", $3); print $3 }' | sort -u)
        if [ "${argBytes[$i]}" = 0 ]; then wantRet=ret
        else wantRet=$(printf 'ret    $0x%x' "${argBytes[$i]}"); fi
        [ "$rets" = "$wantRet" ] || fail "export $((i + 1)) returns with [$rets], want [$wantRet]"
        i=$((i + 1))
      done
    fi
else
    syms=$(nm -D --defined-only "$module" | awk '$2 ~ /^[TtWiV]$/ {print $3 " " $1}' | sort)
    names=$(printf '%s\n' "$syms" | awk '{print $1}' | tr '\n' ' ' | sed 's/ $//')
    [ "$names" = "$want" ] || fail "exports are [$names], want [$want]"
    others=$(nm -D --defined-only "$module" | awk '$2 !~ /^[TtWiV]$/ {print $3}' | grep -v '^$' || true)
    [ -z "$others" ] || fail "unexpected exported data: $others"
    a6=$(printf '%s\n' "$syms" | awk '$1 == "SetChangeVolProc" {print $2}')
    a7=$(printf '%s\n' "$syms" | awk '$1 == "SetProcessDataProc" {print $2}')
    [ "$a6" = "$a7" ] || fail "SetChangeVolProc at $a6 but SetProcessDataProc at $a7"
fi
echo "check_exports: $module: the seven exports are as published"
