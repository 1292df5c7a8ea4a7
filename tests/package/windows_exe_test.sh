#!/bin/sh
# The Windows programs as shipped: each may import only DLLs that every
# Windows has (the users' machines have no MinGW runtime), keeps ASLR with
# high-entropy addresses and DEP on, and zapline.exe and zapline-check.exe
# carry a version resource of VERSION without a company.
#
#   windows_exe_test.sh VERSION EXE...
set -eu
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
version=$1
shift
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
  for flag in DYNAMIC_BASE NX_COMPAT HIGH_ENTROPY_VA; do
    printf '%s\n' "$headers" | grep -qx "[[:space:]]*$flag" || { echo "$name lacks $flag" >&2; failed=1; }
  done
  case $name in
    zapline.exe | zapline-check.exe)
      # The resource's strings are UTF-16: each name, then its value.
      strings=$(strings -el "$exe" | tr '\n' '|')
      for pair in "FileVersion|$version|" "ProductVersion|$version|" "ProductName|zapline|" \
                  "OriginalFilename|$name|"; do
        case $strings in
          *"|$pair"*) ;;
          *) echo "$name: its version resource lacks ${pair%|}" >&2; failed=1 ;;
        esac
      done
      case $strings in *"|FileDescription|"*) ;; *) echo "$name: no FileDescription" >&2; failed=1 ;; esac
      case $strings in *CompanyName*) echo "$name: its version resource names a company" >&2; failed=1 ;; esac
      ;;
  esac
done
exit "$failed"
