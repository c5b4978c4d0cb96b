"""unvadero's thread-count cases for bench/run -t: -t against the one-core inflate floor ÷ N,
extraction against unzip, 7zz x, pigz -dc | tar -x and zstd -dc | tar -x, each pinned to the
same N cores and each given the same tree in its own archive at the same level."""

import shutil
import subprocess
import sys

from unvadero_compare import fresh, measure

# name -> label in the tables and the chart
EXTRACTORS = {"extract": "unvadero", "unzip": "unzip -q", "7zz": "7zz x",
              "pigz": "pigz -dc \\| tar -x", "zstd": "zstd -dc \\| tar -x"}


def peer_archives(bench_dir, vadero, corpus, level, names):
    """The corpus packed by each contestant in names at the level, made once: name -> archive."""
    archives, src = bench_dir / "archives", bench_dir / "corpora" / corpus
    archives.mkdir(parents=True, exist_ok=True)
    made = {"extract": archives / f"{corpus}-{level}.pak", "unzip": archives / f"{corpus}-{level}.zip",
            "7zz": archives / f"{corpus}-{level}.7zz.zip", "pigz": archives / f"{corpus}-{level}.tar.gz",
            "zstd": archives / f"{corpus}-{level}.tar.zst"}
    commands = {"extract": f'"$1" -crfs{level} "$0" "$PWD"',
                "unzip": f'zip -r -q -{level} "$0" .',
                "7zz": f'7zz a -tzip -mx={level} -bso0 -bsp0 "$0" .',
                "pigz": f'tar -cf - . | pigz -{level} > "$0"',
                "zstd": f'tar -cf - . | zstd -q -{level} > "$0"'}
    for name in names:
        if not made[name].exists():
            # Made under a temporary name, as zip and 7zz add to an archive that is there.
            temporary = made[name].with_name(made[name].name + ".tmp")
            temporary.unlink(missing_ok=True)
            subprocess.run(["sh", "-c", commands[name], temporary, vadero], cwd=src, check=True)
            temporary.rename(made[name])
    return {name: made[name] for name in names}


def read_files(paths):
    """Reads each file once, so that no contestant pays for a cold page cache."""
    for path in paths:
        with open(path, "rb") as file:
            while file.read(1 << 20):
                pass


def floor_archives(bench_dir, vadero, homes, corpus, level):
    """Each of the corpus's biggest files packed alone (homes: a directory holding only it)."""
    made = []
    for index, home in enumerate(homes):
        pak = bench_dir / "archives" / f"{corpus}-{level}.alone{index}.pak"
        if not pak.exists():
            subprocess.run([vadero, f"-crfs{level}", pak, home], check=True)
        made.append(pak)
    return made


def extraction(name, unvadero, archive, into):
    """argv that extracts archive into the directory `into` with the contestant `name`."""
    return {
        "extract": [unvadero, "-o", "-d", into, archive],
        "unzip": ["unzip", "-q", "-o", archive, "-d", into],
        "7zz": ["7zz", "x", "-y", "-bso0", "-bsp0", f"-o{into}", archive],
        "pigz": ["sh", "-c", 'pigz -dc "$0" | tar -xf - -C "$1"', archive, into],
        "zstd": ["sh", "-c", 'zstd -dc -q "$0" | tar -xf - -C "$1"', archive, into],
    }[name]


class Cases:
    """Measures one unvadero case round by round: results[n][name] and results["unyardstick"];
    where there are peers, also writefloor's copy of the tree on N threads ("copy"), and with an
    earlier build's unvadero, its -t and extraction at N = 1 ("before")."""

    def __init__(self, bench_dir, unvadero, before, pinned):
        self.bench_dir, self.unvadero, self.before, self.pinned = bench_dir, unvadero, before, pinned
        self.into = bench_dir / "out" / "threads-extracted"

    def timed(self, argv, label, n, name):
        result = measure(self.bench_dir, argv, self.bench_dir)
        print(f"{label} N={n:<3} {name:11} {result['wall']:8.3f} s {result['rss'] / 1024:8.1f} MiB",
              file=sys.stderr)
        return result

    def threaded(self, n, argv):
        return self.pinned(n, ["env", f"VADERO_THREADS={n}", *argv])

    def round(self, got, case, archives, floors, counts, extractors):
        corpus, level = case
        label = f"un {corpus} -{level}"
        yardstick, writefloor = self.bench_dir / "bin" / "unyardstick", self.bench_dir / "bin" / "writefloor"
        got["unyardstick"].append(self.timed(self.pinned(1, [yardstick, archives["extract"]]), label, 1, "unyardstick"))
        for index, pak in enumerate(floors):
            got["floor"][index].append(self.timed(self.pinned(1, [yardstick, pak]), label, 1, f"floor{index}"))
        for n in counts:
            got[n]["test"].append(self.timed(self.threaded(n, [self.unvadero, "-t", archives["extract"]]),
                                             label, n, "-t"))
            if extractors != ["extract"]:  # the copy is a floor for the peers' figures
                argv = self.pinned(n, [writefloor, n, self.bench_dir / "corpora" / corpus, fresh(self.into)])
                got[n]["copy"].append(self.timed(argv, label, n, "writefloor"))
            for name in extractors:
                argv = extraction(name, self.unvadero, archives[name], fresh(self.into))
                argv = self.threaded(n, argv) if name == "extract" else self.pinned(n, argv)
                got[n][name].append(self.timed(argv, label, n, name))
            if self.before and n == 1:
                pak = archives["extract"]
                got[n]["test before"].append(self.timed(self.threaded(n, [self.before, "-t", pak]),
                                                        label, n, "-t before"))
                argv = self.threaded(n, extraction("extract", self.before, pak, fresh(self.into)))
                got[n]["extract before"].append(self.timed(argv, label, n, "extract before"))
        shutil.rmtree(self.into, ignore_errors=True)


def empty_results(counts, floors):
    return {"unyardstick": [], "floor": [[] for _ in floors],
            **{n: {"test": [], "test before": [], "extract before": [], "copy": [], **{name: [] for name in EXTRACTORS}}
               for n in counts}}
