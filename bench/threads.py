"""Runs the thread-count cases of vadero and unvadero round-robin, pinned to N cores, and reports
medians and the goals; draws the chart with gnuplot. Called by bench/run -t."""

import datetime
import os
import statistics
import subprocess
import sys
from pathlib import Path

from compare import arguments, cases_of, machine, prepared, run, table, write_readme
from unthreads import EXTRACTORS, Cases, empty_results, floor_archives, peer_archives, read_files

BEGIN = "<!-- threads: written by bench/run -t -->"
END = "<!-- end of threads -->"
GOAL_THREADS = 8
# The biggest files of a corpus are each inflated alone, on one thread: no number of threads can
# test or extract the corpus faster than the slowest of them, since one block is one zlib stream.
# (Packing has no such floor: a big file is deflated in pieces on every thread.)
FLOOR_FILES = 3
# bench/run -g: only what the goals need. Packing: case -> what it is measured against.
GOAL_CASES = {("include", 1): {"yardstick"}, ("include", 6): {"yardstick", "zstd"},
              ("tiny", 6): {"yardstick", "gzip"},
              ("game", 6): {"pigz", "zstd"}, ("quarter", 6): {"pigz", "zstd"}}
GOAL_UNCASES = [("include", 6), ("tiny", 6), ("game", 6), ("half", 6)]
# unvadero's cases run at this level in a full run: inflating hardly depends on it.
UNVADERO_LEVEL = 6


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


def contestants(bench_dir, vadero, before):
    """name -> (output file name, argv for (threads, level, output, corpus)); all run in the corpus.
    "before" is an earlier build's vadero."""
    yardstick = bench_dir / "bin" / "yardstick"
    return {
        "vadero": ("vadero.pak", lambda n, level, out, src:
                   pinned(n, ["env", f"VADERO_THREADS={n}", vadero, f"-crfs{level}", out, src])),
        "before": ("vadero.pak", lambda n, level, out, src:
                   pinned(n, ["env", f"VADERO_THREADS={n}", before, f"-crfs{level}", out, src])),
        "yardstick": ("yardstick.out", lambda n, level, out, src: pinned(1, [yardstick, level, out, src])),
        "pigz": ("tar.gz", lambda n, level, out, src:
                 pinned(n, ["sh", "-c", f'tar -cf - . | pigz -p {n} -{level} > "$0"', out])),
        # zstd at its own level 3, whatever the zlib level: the fast peer of its kind.
        "zstd": ("tar.zst", lambda n, level, out, src:
                 pinned(n, ["sh", "-c", f'tar -cf - . | zstd -q -3 -T{n} > "$0"', out])),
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


def slowest(floors):
    """Round by round, the slowest of the files handled alone."""
    return [{"wall": max(run["wall"] for run in runs)} for runs in zip(*floors)] if floors else []


def median_wall(runs):
    return statistics.median(run["wall"] for run in runs) if runs else None


def ratio(ours, theirs, scale=1.0):
    """The median of the round-by-round ratios of ours to theirs × scale."""
    if not ours or not theirs:
        return None
    return statistics.median(o["wall"] / (t["wall"] * scale) for o, t in zip(ours, theirs))


def peak(runs):
    return max(run["rss"] for run in runs) / 1024 if runs else None


def shown(value, digits=3):
    return "—" if value is None else f"{value:.{digits}f}"


def rss_budget(n):
    return 8 + 3 * (n - 1)


def goal_list(packed, unpacked, goal_n):
    """(figure, N or None for the goal's N, limit, unit, fn(n) -> (value, floor), then()) for each
    goal; fn gives None where its case or N was not measured, then() this build's one-thread time
    (or peak RSS) for the figure ÷ the earlier build's, or None without one."""

    def pack(case, against):
        def figure(n):
            got = packed.get(case)
            if not got or n not in got or not got[n]["vadero"]:
                return None
            ours = got[n]["vadero"]
            if against == "rss":
                return peak(ours), None
            if against == "self":
                return (ratio(ours, got[1]["vadero"], 1 / n), None) if 1 in got else None
            if against in ("gzip", "pigz", "zstd"):
                return ratio(ours, got[n][against]), None
            return ratio(ours, got["yardstick"], 1 / n), None

        def then():
            got = packed.get(case, {}).get(1)
            return got and ratio(got["vadero"], got["before"])
        return figure, then

    def unpack(case, against):
        def figure(n):
            got = unpacked.get(case)
            if not got or n not in got or not got[n]["test"]:
                return None
            if against == "rss":
                return peak(got[n]["extract"]), None
            if against == "floor":
                return (ratio(got[n]["test"], got["unyardstick"], 1 / n),
                        ratio(slowest(got["floor"]), got["unyardstick"], 1 / n))
            return ratio(got[n]["extract"], got[n][against]), ratio(got[n]["copy"], got[n][against])

        def then():
            got = unpacked.get(case, {}).get(1)
            if not got or not got["extract before"]:
                return None
            if against == "rss":
                return peak(got["extract"]) / peak(got["extract before"])
            return ratio(got["test"], got["test before"]) if against == "floor" else \
                ratio(got["extract"], got["extract before"])
        return figure, then

    return [
        ("`unvadero -t` include ÷ (inflate floor ÷ N)", None, 1.3, "", *unpack(("include", 6), "floor")),
        ("extraction of include ÷ `zstd -dc \\| tar -x`", None, 0.5, "", *unpack(("include", 6), "zstd")),
        ("extraction of include ÷ `unzip`", None, 0.3, "", *unpack(("include", 6), "unzip")),
        ("extraction of tiny ÷ `unzip`", None, 0.4, "", *unpack(("tiny", 6), "unzip")),
        ("pack tiny ÷ `tar \\| gzip` (one process)", None, 0.5, "", *pack(("tiny", 6), "gzip")),
        ("pack tiny ÷ (yardstick ÷ N)", None, 2.0, "", *pack(("tiny", 6), "yardstick")),
        ("pack include level 1 ÷ (yardstick ÷ N)", None, 0.7, "", *pack(("include", 1), "yardstick")),
        ("pack include level 6 at N = 1 ÷ yardstick", 1, 0.6, "", *pack(("include", 6), "yardstick")),
        ("pack include level 6 at N = 15 ÷ (yardstick ÷ 15)", 15, 1.35, "", *pack(("include", 6), "yardstick")),
        ("pack include ÷ `tar \\| zstd -3 -T N`", None, 1.0, "", *pack(("include", 6), "zstd")),
        ("pack game ÷ `tar \\| pigz -6 -p N`", None, 0.5, "", *pack(("game", 6), "pigz")),
        ("pack game ÷ (its time at N = 1 ÷ N)", None, 1.15, "", *pack(("game", 6), "self")),
        ("pack the 256 MiB file ÷ `tar \\| pigz -6 -p N`", None, 1.0, "", *pack(("quarter", 6), "pigz")),
        ("pack the 256 MiB file ÷ (its time at N = 1 ÷ N)", None, 1.15, "", *pack(("quarter", 6), "self")),
        ("vadero peak RSS packing the 256 MiB file", None, rss_budget(goal_n), " MiB",
         *pack(("quarter", 6), "rss")),
        ("unvadero peak RSS extracting a 512 MiB file", None, rss_budget(goal_n), " MiB",
         *unpack(("half", 6), "rss")),
    ]


# A one-thread figure of this build is "no slower" than the earlier build's within this share:
# the spread between rounds of one core's figures on this machine.
BEFORE_SLACK = 1.05


def goals_table(packed, unpacked, counts, goal_n):
    rows, thens, times = [], [], []
    for text, fixed_n, limit, unit, figure, then in goal_list(packed, unpacked, goal_n):
        n = fixed_n or goal_n
        measured = figure(n) if n in counts else None
        if measured is None or measured[0] is None:
            continue  # not measured
        value, floor = measured
        at_one = figure(1) if 1 in counts else None
        digits = 1 if unit else 2
        thens.append(then())
        # "No slower" is about time: a peak RSS is shown beside the earlier build's, not judged.
        if not unit and thens[-1]:
            times.append(thens[-1])
        rows.append([text, "—" if at_one is None else f"{shown(at_one[0], digits)}{unit}", shown(thens[-1], 2),
                     f"{shown(value, digits)}{unit}", f"≤ {limit}{unit}", yes(value <= limit), shown(floor, 2)])
    header = ["figure", "at N = 1", "N = 1: this build ÷ before", "measured", "goal", "met", "floor"]
    if not any(thens):
        return table(header[:2] + header[3:], [row[:2] + row[3:] for row in rows])
    worst = max(times)
    rows.append(["every time at N = 1 ÷ the build before's", "—", "—", f"{worst:.2f}", f"≤ {BEFORE_SLACK}",
                 yes(worst <= BEFORE_SLACK), "—"])
    return table(header, rows)


def packing_rows(cases, inputs, results, counts):
    rows = []
    for case in cases:
        corpus, level = case
        yard = results[case]["yardstick"]
        for n in counts:
            got = results[case][n]
            if not got["vadero"]:
                continue  # not measured
            rows.append([f"{corpus} -{level}", str(n), shown(median_wall(got["vadero"])),
                         shown(median_wall(yard) / n if yard else None), shown(median_wall(got["pigz"])),
                         shown(median_wall(got["zstd"])), shown(ratio(got["vadero"], yard, 1 / n), 2),
                         shown(ratio(got["vadero"], got["pigz"]), 2), shown(ratio(got["vadero"], got["zstd"]), 2),
                         f"{peak(got['vadero']):.1f} / {rss_budget(n)}"])
    return rows


def unpacking_rows(uncases, unresults, counts):
    rows = []
    for case in uncases:
        corpus, level = case
        got = unresults[case]
        yard = got["unyardstick"]
        for n in counts:
            runs = got[n]
            if not runs["test"]:
                continue
            rows.append([f"{corpus} -{level}", str(n), shown(median_wall(runs["test"])), shown(median_wall(yard) / n),
                         shown(ratio(runs["test"], yard, 1 / n), 2),
                         *[shown(median_wall(runs[name])) for name in EXTRACTORS], shown(median_wall(runs["copy"])),
                         shown(ratio(runs["extract"], runs["unzip"]), 2), shown(ratio(runs["extract"], runs["zstd"]), 2),
                         f"{shown(peak(runs['test']), 1)} / {shown(peak(runs['extract']), 1)} / {rss_budget(n)}"])
    return rows


def report(args, cases, uncases, inputs, results, unresults, counts, goal_n):
    inputs_line = "; ".join(f"{corpus}: {files:,} files, {total / 2**20:,.1f} MiB"
                            for corpus, (files, total) in inputs.items())
    return "\n\n".join([
        f"Measured {datetime.datetime.now().astimezone():%Y-%m-%d %H:%M %Z}, commit {commit()}, on {machine()}; "
        f"{tool_versions()}.",
        f"Reproduce from the repository root with `{args.command}`. Inputs: {inputs_line}.",
        f"{args.rounds} rounds, contestants alternating within each round, warm page cache. Each case "
        "with N threads runs pinned to the same N cores with taskset: vadero and unvadero with "
        "VADERO_THREADS=N, their peers with their own defaults on those cores, and the yardstick and "
        "unyardstick (one core) whose time is divided by N: the best that N cores could do with "
        "their work. Every extraction goes into a new, empty directory."
        + (f" The build before is `{args.before}`: its vadero and unvadero run at N = 1 in the same "
           f"rounds, and a one-thread figure counts as no slower within {BEFORE_SLACK - 1:.0%}." if args.before else ""),
        f"**Goals**, with N = {goal_n} unless the figure says otherwise; ratios are medians of "
        "round-by-round ratios, and \"at N = 1\" is the same figure with one thread. The floor of "
        f"`unvadero -t` is the same ratio for the slowest of the corpus's {FLOOR_FILES} biggest files "
        "inflated alone on one thread: one block is one zlib stream, which one thread inflates, so no "
        "number of threads can do better than that figure. For extraction the floor is writefloor's "
        "copy of the tree on N threads against the same peer.",
        goals_table(results, unresults, counts, goal_n),
        "**Packing, wall time in seconds** (median over rounds), against threads; peak RSS of vadero "
        "against its budget of 8 + 3 × (N − 1) MiB (each entry adds about 50 bytes beyond its name, "
        "under 1 MiB for these corpora: see Entries).",
        table(["case", "N", "vadero", "yardstick ÷ N", "tar \\| pigz -p N", "tar \\| zstd -3 -T N",
               "vadero / (yardstick ÷ N)", "vadero / pigz", "vadero / zstd", "vadero RSS / budget, MiB"],
              packing_rows(cases, inputs, results, counts)),
        "**Testing and extracting, wall time in seconds** (median over rounds), against threads. Each "
        "peer extracts the same tree from its own archive made at the same level: a zip by zip for "
        "unzip, a zip by `7zz a -tzip` for 7zz, a tar by pigz and by zstd. writefloor (`writefloor.cpp`) "
        "copies the tree with N threads, each file read whole from the page cache and written at once: "
        "the least an extraction on N threads can take without inflating, and the floor of the goals' "
        "extraction figures. Peak RSS of unvadero `-t` and extraction against the same budget.",
        table(["case", "N", "-t", "unyardstick ÷ N", "-t / (unyardstick ÷ N)", *EXTRACTORS.values(), "writefloor",
               "extract / unzip", "extract / zstd", "RSS -t / extract / budget, MiB"],
              unpacking_rows(uncases, unresults, counts)),
        "![wall time against threads](threads.svg)",
    ])


def commit():
    """The commit of the checkout this script is in, which bench/run builds."""
    result = subprocess.run(["git", "-C", str(Path(__file__).parent), "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True)
    return result.stdout.strip() or "unknown"


def yes(met):
    return "yes" if met else "**no**"


def tool_versions():
    def words(argv, first, last):
        result = subprocess.run(argv, capture_output=True, text=True)
        line = next((line for line in (result.stdout + result.stderr).splitlines() if line.strip()), "?")
        return " ".join(line.replace("*", "").replace(",", "").split()[first:last])
    return "; ".join([f"pigz {words(['pigz', '--version'], -1, None)}", words(["zstd", "--version"], 0, 4),
                      words(["7zz"], 0, 3), words(["unzip", "-v"], 0, 2)])


def speedups(runs_by_n, counts):
    """(n, time at the smallest N ÷ time at n) for each measured n."""
    times = [(n, median_wall(runs_by_n(n))) for n in counts]
    times = [(n, wall) for n, wall in times if wall is not None]
    return [(n, times[0][1] / wall) for n, wall in times]


def measured_columns(lines, labels):
    """(data column, label) for each contestant with a figure in some line of the panel."""
    return [(column, label) for column, label in enumerate(labels, start=2)
            if any(line[column - 1] != "NaN" for line in lines)]


def chart(path, cases, uncases, results, unresults, counts):
    """Three panels of speed-up against threads (packing, -t, extraction), then one of wall time
    per case; log-log."""
    data = path.with_suffix(".dat")
    blocks = []

    def block(title, lines):
        blocks.append(title)
        out.write(f"# {title}\n" + "".join(" ".join(str(value) for value in line) + "\n" for line in lines)
                  + "\n\n")
        return len(blocks) - 1

    with open(data, "w") as out:
        speedup_panels = []
        for title, items in [
            ("vadero: packing", [(f"{c} -{l}", lambda n, c=(c, l): results[c][n]["vadero"]) for c, l in cases]),
            ("unvadero: -t", [(f"{c} -{l}", lambda n, c=(c, l): unresults[c][n]["test"]) for c, l in uncases]),
            ("unvadero: extraction", [(f"{c} -{l}", lambda n, c=(c, l): unresults[c][n]["extract"])
                                      for c, l in uncases]),
        ]:
            if items:
                speedup_panels.append((title, [(label, block(label, speedups(runs, counts)))
                                               for label, runs in items]))
        wall_panels = []
        for corpus, level in cases:
            got = results[corpus, level]
            yard = median_wall(got["yardstick"])
            lines = [(n, median_wall(got[n]["vadero"]), "NaN" if yard is None else yard / n,
                      *[shown(median_wall(got[n][peer])).replace("—", "NaN") for peer in ("pigz", "zstd")])
                     for n in counts if got[n]["vadero"]]
            wall_panels.append((f"vadero {corpus} -{level}", block(f"{corpus} -{level}", lines),
                                measured_columns(lines, ["vadero", "yardstick ÷ N", "tar | pigz -p N",
                                                         "tar | zstd -3 -T N"])))
        for corpus, level in uncases:
            got = unresults[corpus, level]
            yard = median_wall(got["unyardstick"])
            lines = [(n, median_wall(got[n]["test"]), yard / n,
                      *[shown(median_wall(got[n][name])).replace("—", "NaN") for name in [*EXTRACTORS, "copy"]])
                     for n in counts if got[n]["test"]]
            labels = ["unvadero -t", "unyardstick ÷ N", "unvadero extraction",
                      *[label.replace("\\", "") for label in list(EXTRACTORS.values())[1:]], "writefloor"]
            wall_panels.append((f"unvadero {corpus} -{level}", block(f"un {corpus} -{level}", lines),
                                measured_columns(lines, labels)))
    panels = len(speedup_panels) + len(wall_panels)
    columns = min(3, panels)
    rows = (panels + columns - 1) // columns
    script = [
        f"set terminal svg size {400 * columns},{300 * rows} dynamic font 'sans,10'",
        f"set output '{path}'",
        f"set multiplot layout {rows},{columns}",
        "set logscale xy 2", "set xlabel 'threads'", "set key top right",
        f"set xtics ({', '.join(str(n) for n in counts)})", f"set xrange [{counts[0] / 1.1}:{counts[-1] * 1.1}]",
        "set grid", "set format y '%g'",
        "set ylabel 'speed-up'", "set key top left",
    ]
    for title, lines in speedup_panels:
        plots = [f"'{data}' index {index} using 1:2 with linespoints title '{label}'" for label, index in lines]
        script += [f"set title '{title}: speed-up'",
                   "plot " + ", ".join(plots + [f"x / {counts[0]} with lines dashtype 2 title 'linear'"])]
    script += ["set ylabel 'seconds'"]
    for title, index, labels in wall_panels:
        dash = {"yardstick ÷ N", "unyardstick ÷ N", "writefloor"}
        plots = [f"'{data}' index {index} using 1:{column} with "
                 f"{'lines dashtype 2' if label in dash else 'linespoints'} title '{label}'"
                 for column, label in labels]
        # unvadero's panels have eight lines: their key goes below the plot.
        key = "set key below font ',8'" if title.startswith("unvadero") else "set key top right"
        script += [f"set title '{title}'", key, "plot " + ", ".join(plots)]
    script.append("unset multiplot")
    subprocess.run(["gnuplot"], input="\n".join(script), text=True, check=True)
    data.unlink()


def unvadero_cases(args):
    corpora = args.corpora.split(",")
    return [(corpus, UNVADERO_LEVEL) for corpus in ("include", "game", "tiny") if corpus in corpora] + \
        ([("half", UNVADERO_LEVEL)] if "big" in corpora else [])


def main():
    args = arguments(["bench-dir", "vadero", "unvadero", "corpora", "levels", "threads", "readme", "command",
                      "goals", "before"])

    bench_dir = Path(args.bench_dir)
    before = Path(args.before) if args.before else None
    everyone = contestants(bench_dir, args.vadero, before and before / "vadero")
    counts = thread_counts(args.threads)
    goal_n = GOAL_THREADS if GOAL_THREADS in counts else counts[-1]
    if args.goals:
        needs, uncases = GOAL_CASES, GOAL_UNCASES
    else:
        needs = {case: {"yardstick", "pigz", "zstd", "gzip"} for case in cases_of(args)}
        uncases = unvadero_cases(args)
    cases = list(needs)
    if not (cases or uncases) or args.rounds < 1:
        sys.exit("nothing to measure (the big corpus runs at level 6 only)")

    measure = bench_dir / "bin" / "measure"
    inputs, results, unresults = {}, {}, {}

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
        wanted = needs[case]
        got = results[case] = {"yardstick": [],
                               **{n: {"vadero": [], "before": [], "pigz": [], "zstd": [], "gzip": []}
                                  for n in counts}}
        # The 1 GiB file: only 1 and N threads, and the peers at N alone, to keep the round within
        # minutes; the 256 MiB one, its quarter, at every N.
        case_counts = [n for n in counts if corpus != "big" or n in (1, goal_n)]
        for _ in range(args.rounds):
            if "yardstick" in wanted:
                got["yardstick"].append(measured("yardstick", 1, level, src))
            for n in case_counts:
                got[n]["vadero"].append(measured("vadero", n, level, src))
                if before and n == 1:
                    got[n]["before"].append(measured("before", n, level, src))
                for peer in ("pigz", "zstd"):
                    if peer in wanted and (corpus != "big" or n == goal_n):
                        got[n][peer].append(measured(peer, n, level, src))
                if corpus == "tiny" and "gzip" in wanted:
                    got[n]["gzip"].append(measured("gzip", n, level, src))

    unvadero = Cases(bench_dir, args.unvadero, before and before / "unvadero", pinned)
    for case in uncases:
        corpus, level = case
        src = prepared(bench_dir, corpus, inputs)
        # One big file: no peers, and only 1 and N threads, as for packing.
        single = corpus == "half"
        extractors = ["extract"] if single else list(EXTRACTORS)
        archives = peer_archives(bench_dir, args.vadero, corpus, level, extractors)
        homes = [alone(bench_dir, index, path) for index, path in enumerate(biggest_files(src, FLOOR_FILES))] \
            if corpus in ("include", "game") else []
        floors = floor_archives(bench_dir, args.vadero, homes, corpus, level)
        read_files([*archives.values(), *floors])
        case_counts = [n for n in counts if not single or n in (1, goal_n)]
        got = unresults[case] = empty_results(counts, floors)
        for _ in range(args.rounds):
            unvadero.round(got, case, archives, floors, case_counts, extractors)

    text = report(args, cases, uncases, inputs, results, unresults, counts, goal_n)
    print(text)
    if args.readme:
        chart(Path(args.readme).parent / "threads.svg", cases, uncases, results, unresults, counts)
        write_readme(Path(args.readme), text, BEGIN, END)


if __name__ == "__main__":
    main()
