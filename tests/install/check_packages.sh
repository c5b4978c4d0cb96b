#!/usr/bin/env bash
# Makes the Debian package and the tarball with cpack into a scratch directory and checks
# them: the .deb holds exactly the programs, their gzipped manual pages, their bash
# completion, and the README, the copyright file and the changelog under /usr, owned by root
# with the usual modes; its control fields carry the project's version, a maintainer, a
# description and the dependencies dpkg-shlibdeps found; lintian finds no error and no
# warning in it; the tarball holds the same files, byte for byte, with the same modes. cpack
# runs under umask 077, the strictest a builder may have: the packages' modes must not depend
# on it.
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

(umask 077 && "$CPACK" --config "$build/CPackConfig.cmake" -G 'DEB;TGZ' -B "$scratch" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
architecture=$(dpkg --print-architecture)
deb=$scratch/vadero_${version}_$architecture.deb
tarball=$(echo "$scratch"/vadero-"$version"-*.tar.gz)
[[ -f $deb ]] || fail "no $deb"
[[ -f $tarball ]] || fail "no tarball vadero-$version-*.tar.gz"

expected=()
for directory in usr usr/bin usr/share usr/share/bash-completion \
                 usr/share/bash-completion/completions usr/share/doc usr/share/doc/vadero \
                 usr/share/man usr/share/man/man1; do
  expected+=("drwxr-xr-x root/root ./$directory/")
done
for document in README.md copyright changelog.gz; do
  expected+=("-rw-r--r-- root/root ./usr/share/doc/vadero/$document")
done
for program in "${programs[@]}"; do
  expected+=("-rwxr-xr-x root/root ./usr/bin/$program"
             "-rw-r--r-- root/root ./usr/share/man/man1/$program.1.gz")
done
# One completion file serves both programs: bash-completion looks for it under each name.
expected+=("-rw-r--r-- root/root ./usr/share/bash-completion/completions/vadero"
           "lrwxrwxrwx root/root ./usr/share/bash-completion/completions/unvadero")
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
for library in libc6 zlib1g libdeflate0; do
  [[ ", $depends" == *", $library ("* ]] || fail "Depends lacks $library: '$depends'"
done

command -v lintian >/dev/null || fail "lintian is not installed (apt-get install lintian)"
lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
  { cat "$scratch/lintian.log" >&2; fail "lintian finds errors or warnings in the .deb"; }
changelog_version=$(dpkg-deb --fsys-tarfile "$deb" |
  tar -xOf - ./usr/share/doc/vadero/changelog.gz | gzip -dc | dpkg-parsechangelog -l - -S Version)
[[ $changelog_version == "$version" ]] || fail "the changelog's latest version is '$changelog_version'"

mkdir "$scratch/deb" "$scratch/tgz"
dpkg-deb -x "$deb" "$scratch/deb"
tar -xzf "$tarball" -C "$scratch/tgz"
top=$(basename "$tarball" .tar.gz)
[[ $(ls "$scratch/tgz") == "$top" ]] || fail "the tarball does not hold one directory $top"
diff -r "$scratch/deb/usr" "$scratch/tgz/$top" || fail "the tarball's files differ from the .deb's"
# And with the same modes: the mode and path of each entry below the tarball's top directory
# (which has no entry of its own) and below the .deb's usr/.
diff -u <(dpkg-deb -c "$deb" | awk '$6 != "./usr/" { print $1, $6 }' |
            sed 's|^\([^ ]*\) \./usr/|\1 |' | sort) \
        <(tar -tvzf "$tarball" | awk '{ print $1, $6 }' | sed "s|^\([^ ]*\) $top/|\1 |" | sort) ||
  fail "the tarball's modes differ from the .deb's (- in the .deb, + in the tarball)"
