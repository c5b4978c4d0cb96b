#!/usr/bin/env bash
# The Windows download as a user gets it: unpacks the zip that cpack makes in the windows
# build into a scratch folder and checks that it holds one folder with exactly the programs,
# the README for Windows, the licences (its own and libdeflate's) and both manual pages as
# plain text (no typesetter's hyphens, no bullets), the texts with CRLF line ends; then,
# under wine, packs a small tree with that vadero.exe, and with that unvadero.exe lists and
# tests the archive and extracts it, and compares what comes out with the tree.
#   windows_zip_smoke.sh <zip> <source-dir>
# $VADERO_LAUNCHER runs a Windows program (default: wine); WINEPREFIX is the prefix it uses.
set -euo pipefail
zip=$1 source=$2
launcher=${VADERO_LAUNCHER:-wine}
fail() { echo "FAIL: $*" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
top=$(basename "$zip" .zip)
unzip -q "$zip" -d "$scratch/unpacked" || fail "cannot unpack $zip"
[[ $(ls "$scratch/unpacked") == "$top" ]] || fail "the zip does not hold one folder $top"
folder=$scratch/unpacked/$top

texts=(README.txt LICENSE.txt LIBDEFLATE-LICENSE.txt vadero.txt unvadero.txt)
# The library: its DLL beside the programs, its page as text, the import and static
# libraries and the header.
texts+=(libvadero.txt)
library=(libvadero.dll lib include)
diff -u <(printf '%s\n' vadero.exe unvadero.exe "${texts[@]}" "${library[@]}" | sort) \
        <(ls -A "$folder" | sort) ||
  fail "the zip's files differ from the expected set (- expected, + in the zip)"
for text in "${texts[@]}"; do
  [[ -s $folder/$text && $(tail -c 2 "$folder/$text" | od -An -c | tr -d ' ') == '\r\n' ]] ||
    fail "$text does not end with a CRLF line end"
  ! grep -qv $'\r$' "$folder/$text" || fail "$text has a line that does not end in CRLF"
  ! grep -q $'\r.' "$folder/$text" || fail "$text has a carriage return inside a line"
done
cmp <(sed 's/$/\r/' "$source/packaging/windows/README.txt") "$folder/README.txt" ||
  fail "README.txt is not the README for Windows"
cmp <(sed 's/$/\r/' "$source/LICENSE") "$folder/LICENSE.txt" || fail "LICENSE.txt is not LICENSE"
for program in vadero unvadero; do
  grep -q "^ *$program - " "$folder/$program.txt" || fail "$program.txt shows no NAME line"
  ! grep -q $'\b' "$folder/$program.txt" || fail "$program.txt holds overstruck characters"
  # What a plain text viewer shows as noise: a typesetter's hyphen at a broken word, a bullet.
  ! grep -q $'\u2010\|\u2022' "$folder/$program.txt" ||
    fail "$program.txt holds typesetter's hyphens or bullets: $(grep -m1 $'\u2010\|\u2022' "$folder/$program.txt")"
done

# A tree with a nested directory, an empty file and a file zlib cannot shrink.
tree=$scratch/tree
mkdir -p "$tree/sub/deeper"
printf 'hello\n' >"$tree/a.txt"
printf 'the same line\n%.0s' {1..2000} >"$tree/name with spaces.txt"
head -c 300000 /dev/urandom >"$tree/sub/random.bin"
: >"$tree/sub/deeper/empty"

cd "$scratch"
run() {  # <program> <argument>...: the program from the zip, under the launcher
  local program=$1
  shift
  "$launcher" "$folder/$program.exe" "$@" </dev/null
}
run vadero -crs9 ../tree.pak tree >vadero.out 2>&1 || { cat vadero.out >&2; fail "vadero.exe fails"; }
[[ -s tree.pak ]] || fail "vadero.exe made no tree.pak"

run unvadero -l tree.pak >list.out 2>list.err || { cat list.err >&2; fail "unvadero.exe -l fails"; }
diff -u <(printf '%s\n' a.txt 'name with spaces.txt' sub/ sub/deeper/ sub/deeper/empty \
                        sub/random.bin | sort) \
        <(sed -e '$d' -e 's/^ *[-0-9]* *[-0-9]*  //' list.out | sort) ||
  fail "unvadero.exe -l lists other paths (- the tree, + the listing)"
[[ $(tail -n 1 list.out) == *"  4 files, 2 directories" ]] ||
  fail "the listing's last line is '$(tail -n 1 list.out)'"

run unvadero -t tree.pak >test.out 2>&1 || { cat test.out >&2; fail "unvadero.exe -t fails"; }
[[ $(cat test.out) == "tree.pak: sound." ]] || fail "unvadero.exe -t says '$(cat test.out)'"

run unvadero -d out tree.pak >extract.out 2>&1 ||
  { cat extract.out >&2; fail "unvadero.exe fails to extract"; }
diff -r "$tree" out || fail "the extracted tree differs from the packed one"
diff -u <(printf '%s\n' include/vadero/vadero.h lib/libvadero.a lib/libvadero.dll.a) \
        <(cd "$folder" && find include lib -type f | sort) ||
  fail "the library's files in the zip differ (- expected, + in the zip)"
cmp "$source/include/vadero/vadero.h" "$folder/include/vadero/vadero.h" ||
  fail "include/vadero/vadero.h is not the source's header"

# A program built against the DLL's import library, beside the DLL, reads the archive.
compiler=x86_64-w64-mingw32-gcc-posix
if command -v "$compiler" >/dev/null; then
  "$compiler" -Wall -Werror -I"$folder/include" -o "$folder/example.exe" \
    "$source/tests/install/library_example/example.c" -L"$folder/lib" -l:libvadero.dll.a ||
    fail "the example does not build against the zip's DLL"
  run example tree.pak sub/random.bin >example.out 2>example.err ||
    { cat example.err >&2; fail "the example fails against the zip's DLL"; }
  cmp example.out "$tree/sub/random.bin" || fail "the example prints other bytes than the file's"
  rm "$folder/example.exe"
else
  echo "skipped: the example against the DLL needs $compiler to build it" >&2
fi
echo "The Windows zip $top unpacks, and its programs pack, list, test and extract under wine."
