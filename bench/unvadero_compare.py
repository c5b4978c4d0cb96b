"""Runs unvadero's benchmark cases round-robin and reports medians; called by bench/unvadero-run."""

import argparse
import datetime
import re
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

from compare import corpus_size, machine, read_all, table

BEGIN = "<!-- unvadero results: written by bench/unvadero-run -->"
END = "<!-- end of unvadero results -->"
# corpus -> levels
CASES = {"include": [1, 6, 9], "game": [6], "tiny": [1, 6, 9], "half": [6]}


def measure(bench_dir, argv, cwd):
    result = subprocess.run([bench_dir / "bin" / "measure", *map(str, argv)], cwd=cwd,
                            stdout=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit(f"exit status {result.returncode}: {' '.join(map(str, argv))}")
    wall, user, system, rss = result.stdout.split()
    return {"wall": float(wall), "cpu": float(user) + float(system), "rss": int(rss)}


def prepare(bench_dir, build, corpus, level):
    """The archive and the zip of the corpus at the level, made once."""
    archives = bench_dir / "archives"
    archives.mkdir(parents=True, exist_ok=True)
    pak, zipped = archives / f"{corpus}-{level}.pak", archives / f"{corpus}-{level}.zip"
    src = bench_dir / "corpora" / corpus
    if not pak.exists():
        subprocess.run([build / "vadero", f"-crfs{level}", pak, src], check=True)
    if not zipped.exists():
        subprocess.run(["zip", "-r", "-q", f"-{level}", zipped, "."], cwd=src, check=True)
    return pak, zipped


def fresh(directory):
    shutil.rmtree(directory, ignore_errors=True)
    directory.mkdir(parents=True)
    return directory


def main():
    parser = argparse.ArgumentParser()
    for option in ["bench-dir", "build", "readme", "command"]:
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--rounds", type=int, required=True)
    args = parser.parse_args()
    bench_dir, build = Path(args.bench_dir), Path(args.build)
    unvadero, out = build / "unvadero", bench_dir / "out" / "extracted"
    results = {}
    for corpus, levels in CASES.items():
        for level in levels:
            pak, zipped = prepare(bench_dir, build, corpus, level)
            read_all(pak.parent)
            runs = results[corpus, level] = {"test": [], "yardstick": [], "extract": [], "unzip": []}
            for _ in range(args.rounds):
                runs["test"].append(measure(bench_dir, [unvadero, "-t", pak], bench_dir))
                runs["yardstick"].append(measure(bench_dir, [bench_dir / "bin" / "unyardstick", pak], bench_dir))
                runs["extract"].append(measure(bench_dir, [unvadero, "-o", "-d", fresh(out), pak], bench_dir))
                runs["unzip"].append(measure(bench_dir, ["unzip", "-q", "-o", zipped, "-d", fresh(out)], bench_dir))
            print(f"{corpus} -{level}: done", file=sys.stderr)
    shutil.rmtree(out, ignore_errors=True)

    def median(runs, key="wall"):
        return statistics.median(run[key] for run in runs)

    def ratio(mine, other):
        return statistics.median(m["wall"] / o["wall"] for m, o in zip(mine, other))

    rows = []
    for (corpus, level), runs in results.items():
        files, total = corpus_size(bench_dir / "corpora" / corpus)
        rows.append([f"{corpus} -{level}", f"{files:,} files, {total / 2**20:,.1f} MiB",
                     f"{median(runs['test']):.3f}", f"{median(runs['yardstick']):.3f}",
                     f"{ratio(runs['test'], runs['yardstick']):.2f}",
                     f"{median(runs['extract']):.3f}", f"{median(runs['unzip']):.3f}",
                     f"{ratio(runs['extract'], runs['unzip']):.2f}",
                     f"{max(r['rss'] for r in runs['test']) / 1024:.1f}",
                     f"{max(r['rss'] for r in runs['extract']) / 1024:.1f}",
                     f"{max(r['rss'] for r in runs['unzip']) / 1024:.1f}"])
    text = "\n\n".join([
        f"Measured {datetime.datetime.now().astimezone():%Y-%m-%d %H:%M %Z} on {machine()}.",
        f"Reproduce from the repository root with `{args.command}`.",
        f"{args.rounds} rounds, contestants alternating within each round, warm page cache; every "
        "extraction into a new, empty directory.",
        "Wall time in seconds (median over rounds); a ratio is the median of the round-by-round "
        "ratios, below 1 meaning unvadero was faster. Peak RSS in MiB, the largest over rounds.",
        table(["case", "input", "-t", "unyardstick", "-t / unyardstick", "extract", "unzip -q",
               "extract / unzip", "-t RSS", "extract RSS", "unzip RSS"], rows),
    ])
    print(text)
    if args.readme:
        write_section(Path(args.readme), text)


def write_section(path, text):
    """Puts the text between the markers, or at the end when they are not there yet."""
    old = path.read_text()
    pattern = re.compile(re.escape(BEGIN) + ".*?" + re.escape(END), re.S)
    block = f"{BEGIN}\n{text}\n{END}"
    new = pattern.sub(lambda _: block, old) if pattern.search(old) else old.rstrip("\n") + "\n\n" + block + "\n"
    path.write_text(new)


if __name__ == "__main__":
    main()
