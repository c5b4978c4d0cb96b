"""Runs the benchmark cases round-robin and reports medians; called by bench/run."""

import argparse
import datetime
import os
import platform
import re
import statistics
import subprocess
import sys
import zlib
from pathlib import Path

BEGIN = "<!-- results: written by bench/run -->"
END = "<!-- end of results -->"
LABELS = {"vadero": "vadero", "yardstick": "yardstick", "zip": "zip", "tar": "tar \\| gzip"}


def contestants(bench_dir, vadero):
    """name -> (output file name, argv for (level, output, corpus)); all run inside the corpus."""
    yardstick = bench_dir / "bin" / "yardstick"
    return {
        "vadero": ("vadero.pak", lambda level, out, src: [vadero, f"-crfs{level}", out, src]),
        "yardstick": ("yardstick.out", lambda level, out, src: [yardstick, level, out, src]),
        "zip": ("zip.zip", lambda level, out, src: ["zip", "-r", "-q", f"-{level}", out, "."]),
        "tar": ("tar.gz", lambda level, out, src: ["sh", "-c", f'tar -cf - . | gzip -{level} > "$0"', out]),
    }


def run(measure, argv, src, out):
    out.unlink(missing_ok=True)
    argv = [str(arg) for arg in argv]
    result = subprocess.run([measure, *argv], cwd=src, stdout=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.exit(f"exit status {result.returncode}: {' '.join(argv)} (in {src})")
    wall, user, system, rss = result.stdout.split()
    size = out.stat().st_size
    out.unlink()
    return {"wall": float(wall), "cpu": float(user) + float(system), "rss": int(rss), "size": size}


def corpus_size(src):
    files = total = 0
    for root, _, names in os.walk(src):
        for name in names:
            files += 1
            total += os.path.getsize(os.path.join(root, name))
    return files, total


def read_all(src):
    """Reads every file once, so that no contestant pays for a cold page cache."""
    for root, _, names in os.walk(src):
        for name in names:
            with open(os.path.join(root, name), "rb") as file:
                while file.read(1 << 20):
                    pass


def prepared(bench_dir, corpus, inputs):
    """The corpus's folder, its file count and size noted in inputs, its files read once."""
    src = bench_dir / "corpora" / corpus
    if corpus not in inputs:
        inputs[corpus] = corpus_size(src)
        read_all(src)
    return src


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return "\n".join(lines)


def machine():
    with open("/proc/cpuinfo") as info:
        cpu = next((line.split(":", 1)[1].strip() for line in info if line.startswith("model name")), "unknown CPU")
    tools = subprocess.run("zip -v | sed -n 2p; gzip --version | head -n1; tar --version | head -n1",
                           shell=True, capture_output=True, text=True).stdout.splitlines()
    return (f"{cpu}, {len(os.sched_getaffinity(0))} cores (nproc), Linux {platform.release()}; "
            f"zlib {zlib.ZLIB_RUNTIME_VERSION}; {'; '.join(tools)}")


def report(args, cases, inputs, results, names):
    labels = [LABELS[name] for name in names]
    others = [name for name in names if name != "vadero"] if "vadero" in names else []

    def rows(cell):
        """One row per case: its name, then cell(runs, input bytes) for each contestant."""
        return [[f"{corpus} -{level}"] + [cell(results[corpus, level][name], inputs[corpus][1]) for name in names]
                for corpus, level in cases]

    def ratio(case, other):
        return statistics.median(v["wall"] / o["wall"] for v, o in zip(results[case]["vadero"], results[case][other]))

    wall = rows(lambda runs, _: f"{statistics.median(run['wall'] for run in runs):.3f}")
    for row, case in zip(wall, cases):
        files, total = inputs[case[0]]
        row.insert(1, f"{files:,} files, {total / 2**20:,.1f} MiB")
        row += [f"{ratio(case, other):.2f}" for other in others]
    return "\n\n".join([
        f"Measured {datetime.datetime.now().astimezone():%Y-%m-%d %H:%M %Z} on {machine()}.",
        f"Reproduce from the repository root with `{args.command}`.",
        f"{args.rounds} rounds, contestants alternating within each round, warm page cache.",
        "**Wall time, seconds** (median over rounds). A ratio column is the median of the round-by-round "
        "ratios of vadero's time to that contestant's: below 1 means vadero was faster.",
        table(["case", "input"] + labels + [f"vadero / {LABELS[n]}" for n in others], wall),
        "**CPU time (user + system), seconds**, median. For tar | gzip, both processes together.",
        table(["case"] + labels, rows(lambda runs, _: f"{statistics.median(run['cpu'] for run in runs):.3f}")),
        "**Output size, bytes** (share of the input).",
        table(["case"] + labels, rows(lambda runs, total: f"{runs[-1]['size']:,} ({100 * runs[-1]['size'] / total:.1f}%)")),
        "**Peak RSS, MiB**, the largest over rounds. For tar | gzip, the largest single process of the pipeline.",
        table(["case"] + labels, rows(lambda runs, _: f"{max(run['rss'] for run in runs) / 1024:.1f}")),
    ])


def write_readme(path, text, begin=BEGIN, end=END):
    old = path.read_text() if path.exists() else ""
    pattern = re.compile(re.escape(begin) + ".*?" + re.escape(end), re.S)
    block = f"{begin}\n{text}\n{end}"
    new = pattern.sub(lambda _: block, old) if pattern.search(old) else old.rstrip("\n") + "\n\n" + block + "\n"
    path.write_text(new)


def arguments(options):
    """The options bench/run passes, each required, and --rounds."""
    parser = argparse.ArgumentParser()
    for option in options:
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--rounds", type=int, required=True)
    return parser.parse_args()


def cases_of(args):
    """(corpus, level) pairs; the big corpus and its quarter run at level 6 only."""
    levels = [int(level) for level in args.levels.split(",")]
    return [(corpus, level) for corpus in args.corpora.split(",")
            for level in levels if corpus not in ("big", "quarter") or level == 6]


def main():
    args = arguments(["bench-dir", "vadero", "corpora", "levels", "exclude", "readme", "command"])

    bench_dir = Path(args.bench_dir)
    everyone = contestants(bench_dir, args.vadero)
    excluded = set(filter(None, args.exclude.split(",")))
    if excluded - everyone.keys() or args.rounds < 1:
        sys.exit(f"bad contestant in '{args.exclude}' or rounds below 1")
    names = [name for name in everyone if name not in excluded]
    cases = cases_of(args)
    if not cases or not names:
        sys.exit("nothing to measure (the big corpus runs at level 6 only)")

    measure = bench_dir / "bin" / "measure"
    inputs, results = {}, {}
    for case in cases:
        corpus, level = case
        src = prepared(bench_dir, corpus, inputs)
        results[case] = {name: [] for name in names}
        for round_ in range(1, args.rounds + 1):
            for name in names:
                output, argv = everyone[name]
                out = bench_dir / "out" / output
                result = run(measure, argv(level, out, src), src, out)
                results[case][name].append(result)
                print(f"{corpus} -{level} round {round_}/{args.rounds} {name:9} {result['wall']:8.3f} s "
                      f"{result['rss'] / 1024:8.1f} MiB {result['size']:>14,} bytes", file=sys.stderr)

    text = report(args, cases, inputs, results, names)
    print(text)
    if args.readme:
        write_readme(Path(args.readme), text)


if __name__ == "__main__":
    main()
