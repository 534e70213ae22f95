#!/bin/sh
# Checks the tables of a Windows module with the cross objdump:
#   check_pe_tables.sh OBJDUMP MODULE [EXPORT...]
# The module imports only DLLs that every Windows has (the C++ and GCC runtimes are linked
# in), and, when exports are given, exports exactly those names and no others.
set -eu
objdump=$1
module=$2
shift 2

tables=$("$objdump" -p "$module")
status=0

imports=$(printf '%s\n' "$tables" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
for dll in $imports; do
  case $dll in
    kernel32.dll | advapi32.dll | lz32.dll | version.dll | msvcrt.dll | user32.dll | \
    ntdll.dll | shell32.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
    *)
      echo "$module imports $dll, which a bare Windows does not have" >&2
      status=1
      ;;
  esac
done

if [ $# -gt 0 ]; then
  # The names listed after "[Ordinal/Name Pointer] Table", up to the next blank line.
  exported=$(printf '%s\n' "$tables" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^[[:space:]]*$/s/^[[:space:]]*\[ *[0-9]*\] //p' |
    sort)
  wanted=$(printf '%s\n' "$@" | sort)
  if [ "$exported" != "$wanted" ]; then
    echo "$module exports:" >&2
    printf '  %s\n' $exported >&2
    echo "expected exactly:" >&2
    printf '  %s\n' $wanted >&2
    status=1
  fi
fi
exit $status
