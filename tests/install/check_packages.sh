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

# Beside the programs' .deb, the library's two packages (the tarball holds the files of all
# three), split as Debian splits a library: the shared library under
# its soname, with its shlibs file and ldconfig trigger; the development files, depending
# on exactly that version of it.
runtime=$scratch/libvadero0_${version}_$architecture.deb
development=$scratch/libvadero-dev_${version}_$architecture.deb
[[ -f $runtime && -f $development ]] || fail "no $runtime or no $development"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=./usr/lib/$multiarch
contents() {  # <deb>: the files it holds, with a link's target
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $1, $2, $6, $7, $8 }' | sed 's/ *$//' | sort
}
diff -u <(printf '%s\n' "lrwxrwxrwx root/root $libdir/libvadero.so.0 -> libvadero.so.0.0.1" \
                        "-rw-r--r-- root/root $libdir/libvadero.so.0.0.1" \
                        "-rw-r--r-- root/root ./usr/share/doc/libvadero0/copyright" \
                        "-rw-r--r-- root/root ./usr/share/doc/libvadero0/changelog.gz" | sort) \
        <(contents "$runtime") || fail "libvadero0's contents differ (- expected, + in it)"
config=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
development_files=("lrwxrwxrwx root/root $libdir/libvadero.so -> libvadero.so.0")
for file in include/vadero/vadero.h "lib/$multiarch/libvadero.a" \
            "lib/$multiarch/pkgconfig/vadero.pc" share/man/man3/libvadero.3.gz \
            share/doc/libvadero-dev/copyright share/doc/libvadero-dev/changelog.gz; do
  development_files+=("-rw-r--r-- root/root ./usr/$file")
done
for file in vaderoConfig vaderoConfigVersion vaderoTargets "vaderoTargets-${config:-noconfig}"; do
  development_files+=("-rw-r--r-- root/root $libdir/cmake/vadero/$file.cmake")
done
diff -u <(printf '%s\n' "${development_files[@]}" | sort) <(contents "$development") ||
  fail "libvadero-dev's contents differ (- expected, + in it)"
[[ $(dpkg-deb -f "$runtime" Section) == libs ]] || fail "libvadero0's section is not libs"
[[ $(dpkg-deb -f "$development" Section) == libdevel ]] || fail "libvadero-dev's section is not libdevel"
[[ ", $(dpkg-deb -f "$runtime" Depends)" == *", zlib1g ("* ]] ||
  fail "libvadero0 does not depend on zlib1g: '$(dpkg-deb -f "$runtime" Depends)'"
[[ ", $(dpkg-deb -f "$development" Depends)" == *", libvadero0 (= $version)"* ]] ||
  fail "libvadero-dev does not depend on libvadero0 (= $version)"
[[ $(dpkg-deb --ctrl-tarfile "$runtime" | tar -xOf - ./shlibs) == \
   "libvadero 0 libvadero0 (>= $version)" ]] || fail "libvadero0's shlibs file is wrong"
[[ $(dpkg-deb --ctrl-tarfile "$runtime" | tar -xOf - ./triggers) == \
   "activate-noawait ldconfig" ]] || fail "libvadero0 has no ldconfig trigger"
lintian --fail-on error,warning "$runtime" "$development" >"$scratch/lintian.log" 2>&1 ||
  { cat "$scratch/lintian.log" >&2; fail "lintian finds errors or warnings in the library's packages"; }

mkdir "$scratch/deb" "$scratch/tgz"
dpkg-deb -x "$deb" "$scratch/deb"
dpkg-deb -x "$runtime" "$scratch/deb"
dpkg-deb -x "$development" "$scratch/deb"
tar -xzf "$tarball" -C "$scratch/tgz"
top=$(basename "$tarball" .tar.gz)
[[ $(ls "$scratch/tgz") == "$top" ]] || fail "the tarball does not hold one directory $top"
diff -r "$scratch/deb/usr" "$scratch/tgz/$top" || fail "the tarball's files differ from the .deb's"
# And with the same modes: the mode and path of each entry below the tarball's top directory
# (which has no entry of its own) and below the three .debs' usr/, each directory once.
diff -u <(for package in "$deb" "$runtime" "$development"; do dpkg-deb -c "$package"; done |
            awk '$6 != "./usr/" { print $1, $6 }' | sed 's|^\([^ ]*\) \./usr/|\1 |' | sort -u) \
        <(tar -tvzf "$tarball" | awk '{ print $1, $6 }' | sed "s|^\([^ ]*\) $top/|\1 |" | sort) ||
  fail "the tarball's modes differ from the .deb's (- in the .deb, + in the tarball)"
