#!/usr/bin/env bash
# Builds a small program against the installed library as its users would, and runs it:
# installs the build into a scratch prefix, builds tests/install/library_example with the
# pkg-config file (shared, and static) and with find_package(vadero) (both imported
# targets), and has each print a file of an archive the built vadero packs. The shared
# builds must need libvadero.so.0, the static ones must not.
#   check_library.sh <build-dir> <source-dir>
# $CMAKE is the cmake to install and build with; $CC and $CXX the compilers (cc and c++
# unless set), given $EXAMPLE_FLAGS besides (a sanitizer the library was built with).
set -euo pipefail
build=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

"$CMAKE" --install "$build" --prefix "$prefix" >/dev/null
multiarch=$(c++ -print-multiarch 2>/dev/null || true)
libdir=$prefix/lib${multiarch:+/$multiarch}

mkdir -p "$scratch/tree/data/levels"
printf 'zone one\n%.0s' {1..1000} >"$scratch/tree/data/levels/zone1.bin"
(cd "$scratch/tree" && "$build/vadero" -crs "$scratch/game.pak" .) || fail "vadero cannot pack the tree"

example=$source/tests/install/library_example
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc=${CC:-cc}
flags=${EXAMPLE_FLAGS:-}
# shellcheck disable=SC2086 # the flags and pkg-config's output are words each
"$cc" -Wall -Werror $flags -o "$scratch/pc_shared" "$example/example.c" \
  $(pkg-config --cflags --libs vadero) ||
  fail "the example does not build with pkg-config --libs vadero"
static_libs=$(pkg-config --static --libs vadero | sed 's/-lvadero\b/-Wl,-Bstatic -lvadero -Wl,-Bdynamic/')
# shellcheck disable=SC2086
"$cc" -Wall -Werror $flags -o "$scratch/pc_static" "$example/example.c" \
  $(pkg-config --cflags vadero) $static_libs ||
  fail "the example does not build with pkg-config --static --libs vadero"

"$CMAKE" -S "$example" -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="${CXX:-c++}" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  >"$scratch/cmake.log" 2>&1 || { cat "$scratch/cmake.log" >&2; fail "find_package(vadero) fails"; }
"$CMAKE" --build "$scratch/cmake" >"$scratch/build.log" 2>&1 ||
  { cat "$scratch/build.log" >&2; fail "the example does not build with find_package(vadero)"; }

for program in pc_shared pc_static cmake/shared_example cmake/static_example; do
  binary=$scratch/$program
  needs=$(readelf -d "$binary" | grep -c 'NEEDED.*\[libvadero\.so\.0\]' || true)
  case $program in
    *shared*) [[ $needs == 1 ]] || fail "$program does not need libvadero.so.0" ;;
    *) [[ $needs == 0 ]] || fail "$program needs libvadero.so.0, though linked statically" ;;
  esac
  LD_LIBRARY_PATH=$libdir "$binary" "$scratch/game.pak" data/levels/zone1.bin >"$scratch/out" ||
    fail "$program fails"
  cmp "$scratch/out" "$scratch/tree/data/levels/zone1.bin" || fail "$program prints other bytes"
  status=0
  LD_LIBRARY_PATH=$libdir "$binary" "$scratch/game.pak" data/missing 2>"$scratch/err" || status=$?
  [[ $status == 1 && $(cat "$scratch/err") == "example: data/missing: not in the archive (code 3)" ]] ||
    fail "$program on a missing path exits with $status, saying '$(cat "$scratch/err")'"
done
