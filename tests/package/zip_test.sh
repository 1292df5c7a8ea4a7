#!/bin/sh
# The Windows zip as a user gets it.
#
#   zip_test.sh unpack BUILD ZIP FOLDER  makes the zip with cpack in BUILD and
#                                        unpacks it into FOLDER
#   zip_test.sh contents SOURCE FOLDER   every file the guide names is there,
#                                        the text files with CR LF line ends
#   zip_test.sh tunecmd SOURCE BUILD FOLDER ADDRESS
#       windows.md's tune.cmd for two or more Rokus, as written but for the
#       Roku1 address (ADDRESS, where the zip's simulator plays), run by
#       wine's cmd beside copies of the zip's programs: for a device it
#       does not name it exits 1, runs nothing and says so in zapline.log;
#       for Roku1 it tunes the simulator
#   zip_test.sh hardened BUILD FOLDER COMPILER OPTION...
#       every program of the zip carries the stack protector: the link map
#       beside the build's program (PROGRAM.exe.map) shows code of ours
#       calling __stack_chk_fail and libssp's ssp.o linked in, and the
#       zip's program holds that runtime (its "stack smashing detected"
#       message); and COMPILER with the build's OPTIONs turns a memcpy into
#       a buffer of known size into __memcpy_chk: the checked calls are on
#       wherever MinGW's headers offer them. windows_exe_test.sh checks
#       that the programs import only system DLLs, libssp's none.
set -eu
case $1 in
  unpack)
    build=$2 zip=$3 unpacked=$4
    (cd "$build" && cpack --config CPackConfig.cmake >/dev/null)
    rm -rf "$unpacked"
    mkdir -p "$unpacked"
    cd "$unpacked" && cmake -E tar xf "$zip"
    ;;
  contents)
    source=$2 unpacked=$3
    missing=0
    for file in zapline.exe zapline-sim.exe zapline.sample.ini zapline.reg README.md; do
      [ -f "$unpacked/$file" ] || { echo "the zip lacks $file" >&2; missing=1; }
    done
    # The users' README, with CR LF line ends.
    if ! tr -d '\r' <"$unpacked/README.md" | cmp -s - "$source/packaging/README.md"; then
      echo "README.md in the zip is not the users' README (packaging/README.md)" >&2
      missing=1
    fi
    for doc in "$source"/docs/*.md; do
      [ -f "$unpacked/docs/${doc##*/}" ] || { echo "the zip lacks docs/${doc##*/}" >&2; missing=1; }
    done
    # The Windows sample is the source's text as it stands (the Linux
    # packages change its ConfirmWaitTime): SageTV there records during the tune.
    if ! tr -d '\r' <"$unpacked/zapline.sample.ini" | cmp -s - "$source/packaging/zapline.sample.ini"; then
      echo "zapline.sample.ini in the zip is not packaging/zapline.sample.ini" >&2
      missing=1
    fi
    for file in zapline.sample.ini zapline.reg; do
      if grep -qv "$(printf '\r')\$" "$unpacked/$file"; then
        echo "$file in the zip has lines without CR LF" >&2
        missing=1
      fi
    done
    exit "$missing"
    ;;
  tunecmd)
    source=$2 build=$3 unpacked=$4 address=$5
    work=$build/tunecmd-test
    rm -rf "$work"
    mkdir -p "$work"
    cp "$unpacked/zapline.exe" "$unpacked/zapline-sim.exe" "$work/"
    # The block after the line that names C:\zapline\tune.cmd, with CR LF line ends.
    sed -n '/`C:\\zapline\\tune\.cmd`:$/,/^```$/p' "$source/docs/windows.md" | sed -n '/^```bat$/,/^```$/p' |
      sed -e '1d' -e '$d' -e "s/192\.168\.1\.240/$address/" -e 's/$/\r/' >"$work/tune.cmd"
    grep -q 'zapline.exe' "$work/tune.cmd" || { echo "no tune.cmd in docs/windows.md" >&2; exit 1; }
    cd "$work"
    failed=0
    status=0
    wine cmd /c tune.cmd Roku9 5 >out 2>&1 || status=$?
    [ "$status" -eq 1 ] || { echo "tune.cmd for an unknown device exited $status" >&2; cat out >&2; failed=1; }
    grep -q 'tune.cmd: no Roku for the device "Roku9"' zapline.log 2>/dev/null ||
      { echo "tune.cmd did not log the unknown device" >&2; failed=1; }
    [ ! -e zapline.ini ] || { echo "tune.cmd ran zapline for an unknown device" >&2; failed=1; }
    printf '[Roku1]\r\nHomeWaitTime=0\r\nLaunchWaitTime=0\r\nMenuDrawWaitTime=0\r\nMenuScrollWaitTime=0\r\n' >zapline.ini
    # wine's process, not the simulator's, is the one started here: it ends by itself.
    wine zapline-sim.exe --address "$address" --seconds 10 --ready-file ready >sim.out 2>&1 &
    sim=$!
    tries=0
    until [ -f ready ]; do
      tries=$((tries + 1))
      if [ "$tries" -gt 300 ] || ! kill -0 "$sim" 2>/dev/null; then
        cat sim.out >&2
        echo "the simulator did not start" >&2
        exit 1
      fi
      sleep 0.1
    done
    wine cmd /c tune.cmd Roku1 3 >out 2>&1 || { echo "tune.cmd Roku1 3 failed" >&2; cat out >&2; failed=1; }
    wait "$sim" || true
    grep -q 'Tuning channel 3 on Roku1' zapline.log || { echo "tune.cmd Roku1 3 did not tune" >&2; cat out >&2; failed=1; }
    grep -q '^AppID=12345' zapline.ini || { echo "tune.cmd Roku1 3 stored no AppID" >&2; failed=1; }
    [ "$failed" -eq 0 ] && echo "tune.cmd: an unknown device logged and refused, Roku1 tuned"
    exit "$failed"
    ;;

  hardened)
    build=$2 unpacked=$3 compiler=$4
    shift 4
    nm=${NM:-x86_64-w64-mingw32-nm}
    failed=0
    found=0
    for exe in "$unpacked"/*.exe; do
      name=${exe##*/}
      found=1
      map=$(find "$build" -name "$name.map" | head -n 1)
      if [ -z "$map" ]; then
        echo "$name: no link map $name.map in $build" >&2
        failed=1
        continue
      fi
      # "libssp.a(ssp.o)", then the object that pulled it in and the symbol.
      pulled=$(grep -A1 'libssp\.a(ssp\.o)$' "$map" | grep -E '(CMakeFiles|\.obj).*\(__stack_chk_(fail|guard)\)' || true)
      [ -n "$pulled" ] || { echo "$name: no code of ours calls the stack protector ($map)" >&2; failed=1; }
      strings -a "$exe" | grep -qF '*** stack smashing detected ***' ||
        { echo "$name: the stack protector's runtime is not in the program" >&2; failed=1; }
      [ "$failed" -ne 0 ] || echo "$name: stack protector linked in statically"
    done
    [ "$found" -eq 1 ] || { echo "no program in $unpacked" >&2; failed=1; }
    work=$build/hardened-test
    rm -rf "$work"
    mkdir -p "$work"
    printf '%s\n' '#include <cstddef>' '#include <cstring>' \
      'void Copy(char* out, const char* in, std::size_t n) {' \
      '  char buffer[8];' '  std::memcpy(buffer, in, n);' '  std::memcpy(out, buffer, sizeof buffer);' '}' \
      >"$work/probe.cpp"
    "$compiler" "$@" -c "$work/probe.cpp" -o "$work/probe.obj"
    "$nm" "$work/probe.obj" | grep -q ' U __memcpy_chk$' ||
      { echo "the build's options do not check memcpy (no __memcpy_chk): $*" >&2; failed=1; }
    [ "$failed" -ne 0 ] || echo "checked calls: memcpy into a buffer of known size is __memcpy_chk"
    exit "$failed"
    ;;
  *) echo "usage: see the head of $0" >&2; exit 2 ;;
esac
