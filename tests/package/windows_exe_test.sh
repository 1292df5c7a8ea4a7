#!/bin/sh
# The Windows programs as shipped: each may import only DLLs that every
# Windows has (the users' machines have no MinGW runtime).
#
#   windows_exe_test.sh EXE...
set -eu
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
system_dll='^(kernel32|ws2_32|msvcrt|advapi32|user32|ntdll|api-ms-win-[a-z0-9-]+)\.dll$'
failed=0
for exe in "$@"; do
  name=${exe##*/}
  headers=$("$objdump" -p "$exe")
  imports=$(printf '%s\n' "$headers" | awk '/DLL Name:/ {print $3}')
  [ -n "$imports" ] || { echo "$name: no imports found" >&2; failed=1; }
  foreign=$(printf '%s\n' "$imports" | grep -viE "$system_dll" || true)
  if [ -n "$foreign" ]; then
    echo "$name imports DLLs that are not part of Windows:" $foreign >&2
    failed=1
  fi
  echo "$name imports" $imports
done
exit "$failed"
