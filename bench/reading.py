"""Makes the archives of bench/reading and times unvadero on them; prints Markdown tables.

  collide.pak  120,000 empty files in one directory, 128-byte names that all share one
               value of libstdc++'s std::hash<std::string> (a fixed-seed murmur hash), so
               that a hash set of std::string keeps them all in one bucket
  random.pak   the same with random names of the same length
  wide.pak     4,000,000 empty directories with 3-byte names in one directory: a table of
               36 MB, for the peak RSS of listing it
  deep.pak     1,000,000 directories one in the other, each beside an empty one (2,000,000
               records, 14 MB): for the peak RSS of testing it, as a listing would print
               a terabyte of paths
"""

import argparse
import random
import shutil
import statistics
import struct
import subprocess
import zlib
from pathlib import Path

MASK = (1 << 64) - 1
# libstdc++'s _Hash_bytes for a 64-bit size_t: its multiplier and std::hash's seed.
MUL = 0xC6A4A7935BD1E995
MUL_INVERSE = pow(MUL, -1, 1 << 64)
SEED = 0xC70F6907
NAME_LENGTH = 128
FILE_COUNT = 120_000
WIDE_COUNT = 4_000_000
DEEP_COUNT = 1_000_000


def shift_mix(value):
    return value ^ (value >> 47)  # its own inverse, as 47 >= 32


def mixed(word):
    """What one 8-byte word of the input adds to the hash state."""
    return shift_mix(word * MUL & MASK) * MUL & MASK


def unmixed(value):
    return shift_mix(value * MUL_INVERSE & MASK) * MUL_INVERSE & MASK


def colliding_names(count):
    """Names whose state after the last word is the same, so the whole hash is too: every
    word but the last is free, the last one undoes what the others did."""
    target = 0x0123456789ABCDEF
    words = NAME_LENGTH // 8
    names = []
    index = 0
    while len(names) < count:
        index += 1
        head = b"%08d" % index + b"abcdefgh" * (words - 2)
        state = SEED ^ (NAME_LENGTH * MUL & MASK)
        for i in range(0, len(head), 8):
            state = (state ^ mixed(struct.unpack_from("<Q", head, i)[0])) * MUL & MASK
        last = struct.pack("<Q", unmixed(target * MUL_INVERSE & MASK ^ state))
        if 0 in last or 0x2F in last:
            continue  # not a name an archive may hold
        names.append(head + last)
    if len(set(names)) != count:
        raise SystemExit("colliding names are not all different")
    return names


def random_names(count):
    rng = random.Random(1)
    alphabet = bytes(b for b in range(1, 256) if b != 0x2F)
    names = set()
    while len(names) < count:
        names.add(bytes(rng.choice(alphabet) for _ in range(NAME_LENGTH)))
    return sorted(names)


def be32(value):
    return struct.pack(">I", value)


def write_files_archive(path, names):
    """Empty files, each with its own block."""
    block = struct.pack("<I", 0) + zlib.compress(b"")
    data = bytearray()
    table = bytearray(be32(len(names)))
    for name in names:
        offset = 20 + len(data)
        data += block
        table += bytes([len(name)]) + name + b"\0" + struct.pack(">QQ", offset, len(block)) + be32(1)
    write_archive(path, data, table)


def write_wide_archive(path):
    table = bytearray(be32(WIDE_COUNT))
    made = 0
    for a in range(1, 256):
        for b in range(1, 256):
            for c in range(1, 256):
                if 0x2F in (a, b, c):
                    continue
                table += bytes((3, a, b, c, 1)) + be32(0)
                made += 1
                if made == WIDE_COUNT:
                    return write_archive(path, b"", table), len(table)
    raise SystemExit("not enough 3-byte names")


def write_deep_archive(path):
    """Each level "d" holds an empty "e" and the next level; the last one holds "e" and "f"."""
    def directory(name, children):
        return bytes((1, ord(name), 1)) + be32(children)
    level = directory("d", 2) + directory("e", 0)
    write_archive(path, b"", be32(1) + level * DEEP_COUNT + directory("f", 0))


def write_archive(path, data, table):
    tmp = path.with_suffix(".tmp")
    with open(tmp, "wb") as out:
        out.write(b"RAZOZOZU" + struct.pack(">Q", 20 + len(data)) + be32(0) + data + table)
    tmp.rename(path)


def check_collisions(bench_dir, names):
    """Asks the C++ library itself whether the names share one std::hash value."""
    source = bench_dir / "same_hash.cpp"
    source.write_text(
        "#include <iostream>\n#include <set>\n#include <string>\n"
        "int main() { std::set<std::size_t> hashes; std::string name;\n"
        "  while (std::getline(std::cin, name)) hashes.insert(std::hash<std::string>{}(name));\n"
        "  std::cout << hashes.size() << '\\n'; }\n")
    binary = bench_dir / "bin" / "same_hash"
    subprocess.run(["g++", "-O2", "-std=c++20", source, "-o", binary], check=True)
    lines = b"".join(name.replace(b"\n", b"") + b"\n" for name in names if b"\n" not in name)
    out = subprocess.run([binary], input=lines, capture_output=True, check=True).stdout
    if out.strip() != b"1":
        raise SystemExit(f"the colliding names have {out.strip().decode()} hash values")


def measure(bench_dir, argv):
    result = subprocess.run([bench_dir / "bin" / "measure", *map(str, argv)],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"{argv} failed ({result.returncode}): {result.stderr[-500:]}")
    wall, user, system, rss = result.stdout.split()
    return float(wall), float(user) + float(system), int(rss)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench-dir", type=Path, required=True)
    parser.add_argument("--unvadero", type=Path, required=True)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    work = args.bench_dir / "reading"
    work.mkdir(parents=True, exist_ok=True)
    archives = {"collide": work / "collide.pak", "random": work / "random.pak"}
    if not archives["collide"].exists():
        names = colliding_names(FILE_COUNT)
        check_collisions(args.bench_dir, names)
        write_files_archive(archives["collide"], names)
    if not archives["random"].exists():
        write_files_archive(archives["random"], random_names(FILE_COUNT))
    wide, deep = work / "wide.pak", work / "deep.pak"
    if not wide.exists():
        write_wide_archive(wide)
    if not deep.exists():
        write_deep_archive(deep)
    out = work / "out"

    times = {(name, mode): [] for name in archives for mode in ("-l", "-t", "extract")}
    for _ in range(args.rounds):
        for name, pak in archives.items():
            times[name, "-l"].append(measure(args.bench_dir, [args.unvadero, "-l", pak])[0])
            times[name, "-t"].append(measure(args.bench_dir, [args.unvadero, "-t", pak])[0])
            shutil.rmtree(out, ignore_errors=True)
            out.mkdir()
            times[name, "extract"].append(
                measure(args.bench_dir, [args.unvadero, "-o", "-d", out, pak])[0])
    shutil.rmtree(out, ignore_errors=True)

    print(f"{args.rounds} rounds, median wall time in seconds; "
          f"{FILE_COUNT:,} empty files of {NAME_LENGTH}-byte names in one directory.\n")
    print("| command | colliding names | random names | colliding / random |")
    print("|---|---|---|---|")
    for mode in ("-l", "-t", "extract"):
        collide = statistics.median(times["collide", mode])
        rand = statistics.median(times["random", mode])
        print(f"| {mode} | {collide:.3f} | {rand:.3f} | {collide / rand:.2f} |")

    print("\nPeak RSS, the largest over rounds, against the size of the table:\n")
    print("| table | command | wall, s | peak RSS, MB | RSS / table size |")
    print("|---|---|---|---|---|")
    for pak, what, modes in (
            (wide, f"{WIDE_COUNT:,} empty directories in one", ("-l", "-t")),
            (deep, f"{DEEP_COUNT:,} directories one in the other", ("-t",))):
        table_size = pak.stat().st_size - 20
        for mode in modes:
            runs = [measure(args.bench_dir, [args.unvadero, mode, pak]) for _ in range(args.rounds)]
            rss = max(run[2] for run in runs) * 1024
            wall = statistics.median(run[0] for run in runs)
            print(f"| {what}, {table_size / 1e6:.1f} MB | {mode} | {wall:.3f} | {rss / 1e6:.1f} "
                  f"| {rss / table_size:.2f} |")


if __name__ == "__main__":
    main()
