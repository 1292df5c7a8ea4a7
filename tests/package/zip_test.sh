#!/bin/sh
# The Windows zip as a user gets it.
#
#   zip_test.sh unpack BUILD ZIP FOLDER  makes the zip with cpack in BUILD and
#                                        unpacks it into FOLDER
#   zip_test.sh contents SOURCE FOLDER   every file the guide names is there,
#                                        the text files with CR LF line ends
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
    for file in zapline.sample.ini zapline.reg; do
      if grep -qv "$(printf '\r')\$" "$unpacked/$file"; then
        echo "$file in the zip has lines without CR LF" >&2
        missing=1
      fi
    done
    exit "$missing"
    ;;
  *) echo "usage: zip_test.sh unpack BUILD ZIP FOLDER | contents SOURCE FOLDER" >&2; exit 2 ;;
esac
