#!/usr/bin/env bash
# Fails unless every given PE file carries the security characteristics the
# build asks for: ASLR (DYNAMIC_BASE), DEP (NX_COMPAT) and, for 64-bit
# images, high-entropy ASLR (HIGH_ENTROPY_VA), read back from the headers.
# usage: pe_characteristics.sh OBJDUMP BITS FILE...
set -euo pipefail
objdump=$1 bits=$2
shift 2
want="DYNAMIC_BASE NX_COMPAT"
[ "$bits" = 64 ] && want="$want HIGH_ENTROPY_VA"
status=0
for file in "$@"; do
  # The named flags follow the DllCharacteristics value, one per line.
  have=$("$objdump" -p "$file" | awk '
    /^DllCharacteristics/ { on = 1; next }
    on && /^\t\t/ { print $1; next }
    on { on = 0 }' | sort | tr '\n' ' ')
  for flag in $want; do
    case " $have" in
      *" $flag "*) ;;
      *) echo "pe_characteristics: $file: no $flag (has: ${have:-none})" >&2; status=1 ;;
    esac
  done
done
exit $status
