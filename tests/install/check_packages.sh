#!/usr/bin/env bash
# Makes the Debian package and the tarball with cpack into a scratch directory and checks
# them: the .deb holds exactly the programs, their gzipped manual pages and the README under
# /usr, owned by root with the usual modes; its control fields carry the project's version,
# a maintainer, a description and the dependencies dpkg-shlibdeps found; the tarball holds
# the same files, byte for byte.
#   check_packages.sh <build-dir> <version> <program>...
# $CPACK is the cpack to pack with.
set -euo pipefail
build=$1 version=$2
shift 2
programs=()
for program in "$@"; do [[ -n $program ]] && programs+=("$program"); done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$CPACK" --config "$build/CPackConfig.cmake" -G 'DEB;TGZ' -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
architecture=$(dpkg --print-architecture)
deb=$scratch/vadero_${version}_$architecture.deb
tarball=$(echo "$scratch"/vadero-"$version"-*.tar.gz)
[[ -f $deb ]] || fail "no $deb"
[[ -f $tarball ]] || fail "no tarball vadero-$version-*.tar.gz"

expected=()
for directory in usr usr/bin usr/share usr/share/doc usr/share/doc/vadero usr/share/man \
                 usr/share/man/man1; do
  expected+=("drwxr-xr-x root/root ./$directory/")
done
expected+=("-rw-r--r-- root/root ./usr/share/doc/vadero/README.md")
for program in "${programs[@]}"; do
  expected+=("-rwxr-xr-x root/root ./usr/bin/$program"
             "-rw-r--r-- root/root ./usr/share/man/man1/$program.1.gz")
done
diff -u <(printf '%s\n' "${expected[@]}" | sort) \
        <(dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' | sort) ||
  fail "the .deb's contents differ from the expected set (- expected, + in the package)"

field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == vadero ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)'"
[[ $(field Architecture) == "$architecture" ]] || fail "Architecture is '$(field Architecture)'"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^\>]+@[^\>]+\>$ ]] ||
  fail "Maintainer is '$(field Maintainer)', not 'Name <address>'"
[[ $(field Description | wc -l) -ge 2 ]] || fail "the Description has no long text"
depends=$(field Depends)
for library in libc6 zlib1g; do
  [[ ", $depends" == *", $library ("* ]] || fail "Depends lacks $library: '$depends'"
done

mkdir "$scratch/deb" "$scratch/tgz"
dpkg-deb -x "$deb" "$scratch/deb"
tar -xzf "$tarball" -C "$scratch/tgz"
top=$(basename "$tarball" .tar.gz)
[[ $(ls "$scratch/tgz") == "$top" ]] || fail "the tarball does not hold one directory $top"
diff -r "$scratch/deb/usr" "$scratch/tgz/$top" || fail "the tarball's files differ from the .deb's"
