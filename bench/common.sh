# shellcheck shell=bash
# Shared by the bench scripts: paths, builds, corpora and the deep chain archive.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_DIR=${BENCH_DIR:-/tmp/vadero-bench}
BIN=$BENCH_DIR/bin
CORPORA=$BENCH_DIR/corpora
OUT=$BENCH_DIR/out
VADERO=${VADERO:-$ROOT/build/release/vadero}
UNVADERO=${UNVADERO:-$ROOT/build/release/unvadero}

build_vadero() {
  echo "building vadero (release preset)" >&2
  mkdir -p "$BENCH_DIR"
  if ! (cd "$ROOT" && cmake --preset release && cmake --build --preset release) >"$BENCH_DIR/build.log" 2>&1; then
    cat "$BENCH_DIR/build.log" >&2
    echo "vadero did not build" >&2
    return 1
  fi
}

build_tools() {
  mkdir -p "$BIN" "$OUT"
  gcc -O2 -std=c11 -Wall -Wextra -Wpedantic "$ROOT/bench/measure.c" -o "$BIN/measure"
  g++ -O2 -std=c++20 -Wall -Wextra -Wpedantic "$ROOT/bench/yardstick.cpp" -o "$BIN/yardstick" -lz
  g++ -O2 -std=c++20 -Wall -Wextra -Wpedantic "$ROOT/bench/corpus.cpp" -o "$BIN/corpus" -lz
  g++ -O2 -std=c++20 -Wall -Wextra -Wpedantic "$ROOT/bench/unyardstick.cpp" -o "$BIN/unyardstick" -lz
  g++ -O2 -std=c++20 -Wall -Wextra -Wpedantic -pthread "$ROOT/bench/writefloor.cpp" -o "$BIN/writefloor"
}

# make_corpus NAME: creates $CORPORA/NAME (include, game, big, tiny, half or quarter) unless it
# exists.
make_corpus() {
  local dir=$CORPORA/$1
  if [[ -d $dir ]]; then return; fi
  echo "making corpus $1 in $dir" >&2
  mkdir -p "$CORPORA"
  rm -rf "$dir.tmp"
  if [[ $1 == include ]]; then
    # -L copies what links point to; dangling links cannot be copied and are left out.
    if ! cp -rL /usr/include "$dir.tmp" 2>"$dir.log"; then
      echo "corpus include: cp -rL left out $(wc -l <"$dir.log") dangling links (listed in $dir.log)" >&2
    fi
  elif [[ $1 == half || $1 == quarter ]]; then
    # One 512 MiB file, the first half of big's, or one of 256 MiB, its first quarter.
    make_corpus big
    mkdir -p "$dir.tmp"
    local size=$((512 << 20))
    [[ $1 == quarter ]] && size=$((256 << 20))
    head -c "$size" "$CORPORA/big/big.bin" >"$dir.tmp/$1.bin"
  else
    "$BIN/corpus" "$1" "$dir.tmp"
  fi
  mv "$dir.tmp" "$dir"
}

# make_chain DEPTH: $BENCH_DIR/depth/chain-DEPTH.pak unless it exists: DEPTH directories "d", each
# holding the next and then a one-byte file "f", the bottom one only its file; written
# directly, as vadero packs in the order the directory lists its entries.
make_chain() {
  local archive=$BENCH_DIR/depth/chain-$1.pak
  [[ -f $archive ]] && return
  echo "making the chain archive of depth $1" >&2
  mkdir -p "$BENCH_DIR/depth"
  python3 - "$1" "$archive.tmp" <<'EOF'
import struct, sys, zlib
depth, path = int(sys.argv[1]), sys.argv[2]
block = struct.pack("<I", 1) + zlib.compress(b"x")
table = struct.pack(">I", 1)
for level in range(depth):
    table += b"\x01d\x01" + struct.pack(">I", 2 if level + 1 < depth else 1)
for k in range(depth):
    table += b"\x01f\x00" + struct.pack(">QQI", 20 + k * len(block), len(block), 1)
with open(path, "wb") as out:
    out.write(b"RAZOZOZU" + struct.pack(">QI", 20 + depth * len(block), 0))
    out.write(block * depth)
    out.write(table)
EOF
  mv "$archive.tmp" "$archive"
}
