#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands there: exactly each
# program and its gzipped manual page, and the README; the pages as written, readable by
# man; the installed vadero runs.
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

expected=(share/doc/vadero/README.md)
for program in "${programs[@]}"; do
  expected+=("bin/$program" "share/man/man1/$program.1.gz")
done
diff -u <(printf '%s\n' "${expected[@]}" | sort) \
        <(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort) ||
  fail "the installed files differ from the expected set (- expected, + installed)"

cmp "$source/README.md" "$prefix/share/doc/vadero/README.md" || fail "README.md changed on install"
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
