"""Runs the thread-count cases round-robin, pinned to N cores, and reports medians and the
goals; draws the chart with gnuplot. Called by bench/run -t."""

import os
import statistics
import subprocess
import sys
from pathlib import Path

from compare import arguments, cases_of, machine, prepared, run, table, write_readme

BEGIN = "<!-- threads: written by bench/run -t -->"
END = "<!-- end of threads -->"
GOAL_THREADS = 8
# The biggest files of a corpus are each packed alone, on one thread: no number of threads can
# pack the corpus faster than the slowest of them, since one file is one zlib stream.
FLOOR_FILES = 3


def thread_counts(spec):
    usable = len(os.sched_getaffinity(0))
    counts = {usable if word == "all" else int(word) for word in spec.split(",")}
    if any(n < 1 or n > usable for n in counts):
        sys.exit(f"thread counts must be from 1 to {usable} (the cores this process may use)")
    return sorted(counts)


def pinned(n, argv):
    """argv run on the first n cores this process may use."""
    cores = ",".join(str(core) for core in sorted(os.sched_getaffinity(0))[:n])
    return ["taskset", "-c", cores, *argv]


def contestants(bench_dir, vadero):
    """name -> (output file name, argv for (threads, level, output, corpus)); all run in the corpus."""
    yardstick = bench_dir / "bin" / "yardstick"
    return {
        "vadero": ("vadero.pak", lambda n, level, out, src:
                   pinned(n, ["env", f"VADERO_THREADS={n}", vadero, f"-crfs{level}", out, src])),
        "yardstick": ("yardstick.out", lambda n, level, out, src: pinned(1, [yardstick, level, out, src])),
        "pigz": ("tar.gz", lambda n, level, out, src:
                 pinned(n, ["sh", "-c", f'tar -cf - . | pigz -p {n} -{level} > "$0"', out])),
        "gzip": ("tar.gz", lambda n, level, out, src:
                 pinned(n, ["sh", "-c", f'tar -cf - . | gzip -{level} > "$0"', out])),
    }


def biggest_files(src, count):
    found = [(path.stat().st_size, path) for path in Path(src).rglob("*") if path.is_file()]
    return [path for _, path in sorted(found, reverse=True)[:count]]


def alone(bench_dir, index, path):
    """A directory that holds only a hard link to `path`, to pack it by itself."""
    home = bench_dir / "out" / "alone" / str(index)
    if home.exists():
        for old in home.iterdir():
            old.unlink()
    home.mkdir(parents=True, exist_ok=True)
    os.link(path, home / path.name)
    return home


def floor_wall(floors):
    """The slowest of the files packed alone: the median over rounds of each, the largest of those."""
    return max(median_wall(runs) for runs in floors) if floors else None


def median_wall(runs):
    return statistics.median(run["wall"] for run in runs) if runs else None


def ratio(ours, theirs, scale=1.0):
    """The median of the round-by-round ratios of ours to theirs × scale."""
    if not ours or not theirs:
        return None
    return statistics.median(o["wall"] / (t["wall"] * scale) for o, t in zip(ours, theirs))


def shown(value, digits=3):
    return "—" if value is None else f"{value:.{digits}f}"


def rss_budget(n):
    return 8 + 3 * (n - 1)


def report(args, cases, inputs, results, counts, goal_n):
    rows = []
    for case in cases:
        corpus, level = case
        files, total = inputs[corpus]
        yard = results[case]["yardstick"]
        for n in counts:
            got = results[case][n]
            if not got["vadero"]:
                continue  # not measured
            vadero_rss = max(run["rss"] for run in got["vadero"]) / 1024
            rows.append([f"{corpus} -{level}", str(n), shown(median_wall(got["vadero"])),
                         shown(median_wall(yard) / n), shown(median_wall(got["pigz"])),
                         shown(ratio(got["vadero"], yard, 1 / n), 2), shown(ratio(got["vadero"], got["pigz"]), 2),
                         f"{vadero_rss:.1f} / {rss_budget(n)}"])
    goals = []
    for case in cases:
        corpus, level = case
        got = results[case][goal_n]
        yard = results[case]["yardstick"]
        floor = floor_wall(results[case]["floor"])
        if corpus in ("include", "game"):
            goal(goals, case, "≤ 1.25 × yardstick ÷ N", ratio(got["vadero"], yard, 1 / goal_n), 1.25,
                 floor / (median_wall(yard) / goal_n))
            goal(goals, case, "≤ 0.75 × tar \\| pigz -p N", ratio(got["vadero"], got["pigz"]), 0.75,
                 floor / median_wall(got["pigz"]))
        elif corpus == "tiny":
            goal(goals, case, "≤ 0.6 × tar \\| gzip", ratio(got["vadero"], got["gzip"]), 0.6)
        elif corpus == "big":
            goal(goals, case, "≤ 1.05 × yardstick", ratio(got["vadero"], yard), 1.05)
        rss = max(run["rss"] for run in got["vadero"]) / 1024
        goals.append([f"{corpus} -{level}", f"peak RSS ≤ {rss_budget(goal_n)} MiB", f"{rss:.1f} MiB",
                      "—", yes(rss <= rss_budget(goal_n))])
    inputs_line = "; ".join(f"{corpus}: {files:,} files, {total / 2**20:,.1f} MiB"
                            for corpus, (files, total) in inputs.items())
    return "\n\n".join([
        f"Measured on {machine()}; pigz {pigz_version()}.",
        f"Reproduce from the repository root with `{args.command}`. Inputs: {inputs_line}.",
        f"{args.rounds} rounds, contestants alternating within each round, warm page cache. Each case "
        "with N threads runs pinned to the same N cores with taskset: vadero with VADERO_THREADS=N, "
        "`tar -cf - . | pigz -p N` at the same level, and the yardstick (one core) whose time is "
        "divided by N: the best that N cores could do with its work.",
        f"**Goals**, with N = {goal_n} (ratios are medians of round-by-round ratios). The floor is "
        f"the same ratio for the slowest of the corpus's {FLOOR_FILES} biggest files packed alone on "
        "one thread: one file is one zlib stream, which one thread compresses, so no number of "
        "threads can do better than that figure.",
        table(["case", "goal", "figure", "floor", "met"], goals),
        "**Wall time, seconds** (median over rounds), against threads; peak RSS of vadero against "
        "its budget of 8 + 3 × (N − 1) MiB (each entry adds about 50 bytes beyond its name, under "
        "1 MiB for these corpora: see Entries).",
        table(["case", "N", "vadero", "yardstick ÷ N", "tar \\| pigz -p N", "vadero / (yardstick ÷ N)",
               "vadero / pigz", "vadero RSS / budget, MiB"], rows),
        f"![wall time against threads](threads.svg)",
    ])


def goal(goals, case, text, figure, limit, floor=None):
    corpus, level = case
    goals.append([f"{corpus} -{level}", text, f"{figure:.2f}", shown(floor, 2), yes(figure <= limit)])


def yes(met):
    return "yes" if met else "**no**"


def pigz_version():
    result = subprocess.run(["pigz", "--version"], capture_output=True, text=True)
    return (result.stdout + result.stderr).split()[-1]


def chart(path, cases, results, counts):
    """One panel per case: wall time against threads, log-log."""
    data = path.with_suffix(".dat")
    with open(data, "w") as out:
        for corpus, level in cases:
            got = results[corpus, level]
            yard = median_wall(got["yardstick"])
            out.write(f"# {corpus} -{level}\n")
            for n in counts:
                vadero, pigz = median_wall(got[n]["vadero"]), median_wall(got[n]["pigz"])
                if vadero is not None:
                    out.write(f"{n} {vadero} {yard / n} {'NaN' if pigz is None else pigz}\n")
            out.write("\n\n")
    columns = min(3, len(cases))
    rows = (len(cases) + columns - 1) // columns
    script = [
        f"set terminal svg size {400 * columns},{300 * rows} dynamic font 'sans,10'",
        f"set output '{path}'",
        f"set multiplot layout {rows},{columns}",
        "set logscale xy 2", "set xlabel 'threads'", "set ylabel 'seconds'", "set key top right",
        f"set xtics ({', '.join(str(n) for n in counts)})", "set grid",
    ]
    for index, (corpus, level) in enumerate(cases):
        script += [f"set title '{corpus} -{level}'",
                   f"plot '{data}' index {index} using 1:2 with linespoints title 'vadero', "
                   f"'' index {index} using 1:3 with lines dashtype 2 title 'yardstick ÷ N', "
                   f"'' index {index} using 1:4 with linespoints title 'tar | pigz -p N'"]
    script.append("unset multiplot")
    subprocess.run(["gnuplot"], input="\n".join(script), text=True, check=True)
    data.unlink()


def main():
    args = arguments(["bench-dir", "vadero", "corpora", "levels", "threads", "readme", "command"])

    bench_dir = Path(args.bench_dir)
    everyone = contestants(bench_dir, args.vadero)
    counts = thread_counts(args.threads)
    goal_n = GOAL_THREADS if GOAL_THREADS in counts else counts[-1]
    cases = cases_of(args)
    if not cases or args.rounds < 1:
        sys.exit("nothing to measure (the big corpus runs at level 6 only)")

    measure = bench_dir / "bin" / "measure"
    inputs, results = {}, {}

    def measured(name, n, level, src, label=None):
        output, argv = everyone[name]
        out = bench_dir / "out" / output
        result = run(measure, argv(n, level, out, src), src, out)
        print(f"{label or src.name} -{level} N={n:<3} {name:9} {result['wall']:8.3f} s "
              f"{result['rss'] / 1024:8.1f} MiB", file=sys.stderr)
        return result

    for case in cases:
        corpus, level = case
        src = prepared(bench_dir, corpus, inputs)
        got = results[case] = {"yardstick": [], **{n: {"vadero": [], "pigz": [], "gzip": []} for n in counts}}
        singles = biggest_files(src, FLOOR_FILES) if corpus in ("include", "game") else []
        got["floor"] = [[] for _ in singles]
        # One big file is one stream, which one thread compresses whatever N: only 1 and N there,
        # and tar | pigz at N alone, to keep the round within minutes.
        case_counts = [n for n in counts if corpus != "big" or n in (1, goal_n)]
        for _ in range(args.rounds):
            got["yardstick"].append(measured("yardstick", 1, level, src))
            for n in case_counts:
                got[n]["vadero"].append(measured("vadero", n, level, src))
                if corpus != "big" or n == goal_n:
                    got[n]["pigz"].append(measured("pigz", n, level, src))
                if corpus == "tiny" and n == goal_n:
                    got[n]["gzip"].append(measured("gzip", n, level, src))
            for index, path in enumerate(singles):
                home = alone(bench_dir, index, path)
                got["floor"][index].append(measured("vadero", 1, level, home, f"{corpus}:{path.name}"))

    text = report(args, cases, inputs, results, counts, goal_n)
    print(text)
    if args.readme:
        chart(Path(args.readme).parent / "threads.svg", cases, results, counts)
        write_readme(Path(args.readme), text, BEGIN, END)


if __name__ == "__main__":
    main()
