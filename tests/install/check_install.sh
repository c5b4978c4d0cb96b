#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands there: exactly each
# program, its gzipped manual page and its bash completion (one file, linked to under
# unvadero's name), and the README, the copyright file and the gzipped changelog; the pages
# as written, readable by man; the copyright file carries LICENSE in Debian's
# machine-readable form; the installed vadero runs.
#   check_install.sh <build-dir> <source-dir> <version> <program>...
# $CMAKE is the cmake to install with.
set -euo pipefail
build=$1 source=$2 version=$3
shift 3
programs=()
for program in "$@"; do [[ -n $program ]] && programs+=("$program"); done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

"$CMAKE" --install "$build" --prefix "$prefix" >/dev/null

doc=share/doc/vadero
expected=("$doc/README.md" "$doc/copyright" "$doc/changelog.gz")
for program in "${programs[@]}"; do
  expected+=("bin/$program" "share/man/man1/$program.1.gz"
             "share/bash-completion/completions/$program")
done
# The library: its runtime and development files, each package's documents, the page. It
# goes in the multiarch directory where the compiler has one.
multiarch=$(c++ -print-multiarch 2>/dev/null || true)
libdir=lib${multiarch:+/$multiarch}
config=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
expected+=("$libdir/libvadero.so.0.0.1" "$libdir/libvadero.so.0" "$libdir/libvadero.so"
           "$libdir/libvadero.a" "$libdir/pkgconfig/vadero.pc" include/vadero/vadero.h
           share/man/man3/libvadero.3.gz)
for file in vaderoConfig vaderoConfigVersion vaderoTargets "vaderoTargets-${config:-noconfig}"; do
  expected+=("$libdir/cmake/vadero/$file.cmake")
done
for package in libvadero0 libvadero-dev; do
  expected+=("share/doc/$package/copyright" "share/doc/$package/changelog.gz")
done
diff -u <(printf '%s\n' "${expected[@]}" | sort) \
        <(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort) ||
  fail "the installed files differ from the expected set (- expected, + installed)"

cmp "$source/README.md" "$prefix/$doc/README.md" || fail "README.md changed on install"
gzip -dc "$prefix/$doc/changelog.gz" | cmp - "$source/packaging/changelog" ||
  fail "$doc/changelog.gz is not packaging/changelog"
completions=$prefix/share/bash-completion/completions
cmp "$source/packaging/bash-completion/vadero" "$completions/vadero" ||
  fail "the bash completion changed on install"
[[ $(readlink "$completions/unvadero") == vadero ]] ||
  fail "$completions/unvadero is not a link to the completion file vadero"

# The copyright file: one paragraph for all files, with LICENSE's holder, and the licence's
# text (LICENSE after its copyright line) indented by a blank, an empty line as " .".
copyright=$prefix/$doc/copyright
holder=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
[[ $(head -n 1 "$copyright") == \
   "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
  fail "the copyright file does not begin with the machine-readable format's URL"
grep -qxF "Copyright: $holder" "$copyright" || fail "the copyright file lacks 'Copyright: $holder'"
[[ $(grep -c '^License: Expat$' "$copyright") == 2 ]] ||
  fail "the copyright file does not name the Expat licence for the files and give its text"
diff -u <(sed '1,/^Copyright (c) /d' "$source/LICENSE" | sed '/./,$!d') \
        <(awk 'text; /^License: Expat$/ && ++n == 2 { text = 1 }' "$copyright" |
          sed -e 's/^ //' -e 's/^\.$//') ||
  fail "the copyright file's licence text is not LICENSE's (- LICENSE, + copyright)"
for program in "${programs[@]}"; do
  [[ -x $prefix/bin/$program ]] || fail "bin/$program is not executable"
  page=$prefix/share/man/man1/$program.1.gz
  gzip -dc "$page" | cmp - "$source/man/$program.1" || fail "$page is not man/$program.1"
  found=$(MANPATH=$prefix/share/man man -w "$program") || fail "man does not find $program"
  [[ $found == "$page" ]] || fail "man finds $found instead of $page"
  LC_ALL=C MANWIDTH=80 MANPATH=$prefix/share/man man "$program" 2>&1 |
    grep -q "^ *$program - " || fail "man $program does not show its NAME line"
done

status=0
banner=$("$prefix/bin/vadero" | head -n 1) || status=$?
[[ $status == 0 ]] || fail "the installed vadero without arguments exits with $status"
[[ $banner == "vadero $version " ]] || fail "the installed vadero's banner is '$banner'"
