#!/usr/bin/env bash
# A Windows st.exe may import only DLLs that Windows itself ships.
#   dlls.sh OBJDUMP PROGRAM
set -u
fail() { echo "FAIL dlls: $*" >&2; exit 1; }
dump=$("$1" -p "$2") || fail "$1 cannot read $2"
declare -A dlls=()
while read -r dll name file _; do
    [[ $dll == DLL && $name == Name: ]] && dlls[${file,,}]=1
done <<<"$dump"
((${#dlls[@]})) || fail "$1 found no imported DLL in $2"
for dll in "${!dlls[@]}"; do
    case $dll in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-*.dll) ;;
    *) fail "$2 needs $dll, which Windows does not ship" ;;
    esac
done
echo "dlls: ${!dlls[*]}"
