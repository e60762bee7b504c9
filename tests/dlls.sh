#!/usr/bin/env bash
# A Windows st.exe may import only DLLs that Windows itself ships.
#   dlls.sh OBJDUMP PROGRAM
set -u
dlls=$("$1" -p "$2" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)
[[ $dlls ]] || { echo "FAIL dlls: $1 found no imported DLL in $2" >&2; exit 1; }
for dll in $dlls; do
    case $dll in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll) ;;
    *) echo "FAIL dlls: $2 needs $dll, which Windows does not ship" >&2; exit 1 ;;
    esac
done
echo "dlls: $(echo $dlls)"
