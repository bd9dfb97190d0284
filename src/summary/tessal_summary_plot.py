#!/usr/bin/env python3
"""Draws the pictures of tessal-summary from the tables it wrote under OUTPREFIX.

    tessal_summary_plot.py OUTPREFIX

OUTPREFIX.map.png: the posterior median crossing-over rate of every gap with its 95 % band along
the sequence (in cM/Mb when the map table has them, i.e. with -Ne), the probability that a hotspot
overlaps each gap as a second track with the hotspot stretches shaded, and the markers as a rug.
OUTPREFIX.trace.png: the chain's scalars over the sweeps, one colour per run, each named by its
prefix.

Exit status 3 when matplotlib cannot be imported (tessal-summary says what to install), 1 when a
table cannot be read.
"""
import math
import os
import re
import sys

NO_MATPLOTLIB = 3


def read_table(path):
    """The column names and the rows (dicts of strings) of a table, comment lines skipped."""
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if not line.startswith("#")]
    names = lines[0].split("\t")
    rows = [dict(zip(names, line.split("\t"))) for line in lines[1:] if line]
    return names, rows


def run_names(path):
    """Run number to its prefix, from the "# run N: PREFIX (data ...)" lines of a table's header,
    with the folder the prefixes share left out."""
    prefixes = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.startswith("#"):
                break
            match = re.match(r"# run (\d+): (.*) \(data .*\), \d+ samples written", line)
            if match:
                prefixes[int(match.group(1))] = match.group(2)
    if not prefixes:
        return {}
    common = os.path.commonpath([os.path.dirname(p) or "." for p in prefixes.values()]) if len(prefixes) > 1 else \
        os.path.dirname(next(iter(prefixes.values())))
    return {run: os.path.relpath(p, common) if common else p for run, p in prefixes.items()}


def value(text):
    return math.nan if text == "NA" else float(text)


def unit_of(span):
    """A scale for positions: bp, kb or Mb, as the span asks."""
    if span >= 2e6:
        return 1e6, "Mb"
    if span >= 2e3:
        return 1e3, "kb"
    return 1.0, "bp"


def steps(gaps, column, scale):
    """x and y of a step line over the gaps, broken where a locus ends."""
    xs, ys = [], []
    previous = None
    for g in gaps:
        left, right = value(g["left_bp"]), value(g["right_bp"])
        if previous is not None and (g["locus"] != previous["locus"]):
            xs.append(math.nan)
            ys.append(math.nan)
        y = value(g[column])
        xs += [left / scale, right / scale]
        ys += [y, y]
        previous = g
    return xs, ys


def draw_map(plt, prefix, names, gaps, stretches):
    span = value(gaps[-1]["right_bp"]) - value(gaps[0]["left_bp"])
    scale, unit = unit_of(span)
    if "cM_per_Mb_median" in names:
        stem, label = "cM_per_Mb", "crossing-over rate (cM/Mb)"
    else:
        stem, label = "rate", "crossing-over rate\n(rho = 4Nr per Mb)"
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(10, 5.5),
                                      gridspec_kw={"height_ratios": [3, 1]})
    x, lo = steps(gaps, stem + "_q025", scale)
    _, hi = steps(gaps, stem + "_q975", scale)
    _, median = steps(gaps, stem + "_median", scale)
    top.fill_between(x, lo, hi, color="tab:blue", alpha=0.25, linewidth=0, label="95 % interval")
    top.plot(x, median, color="tab:blue", linewidth=1.2, label="posterior median")
    markers = sorted({value(g["left_bp"]) / scale for g in gaps} | {value(g["right_bp"]) / scale for g in gaps})
    top.plot(markers, [0.0] * len(markers), "|", color="black", markersize=10,
             transform=top.get_xaxis_transform(), label="markers")
    top.set_ylabel(label)
    top.set_ylim(bottom=0)
    top.legend(loc="upper right", fontsize="small", frameon=False)
    top.set_title(prefix.split("/")[-1] + ": posterior recombination map")

    x, p = steps(gaps, "hotspot_probability", scale)
    for i, s in enumerate(stretches):
        bottom.axvspan(value(s["start_bp"]) / scale, value(s["end_bp"]) / scale, color="tab:red", alpha=0.2,
                       linewidth=0, label="hotspot stretch" if i == 0 else None)
    bottom.plot(x, p, color="tab:red", linewidth=1.2, label="P(hotspot overlaps gap)")
    bottom.set_ylim(0, 1.05)
    bottom.set_ylabel("hotspot\nprobability")
    bottom.set_xlabel("position (" + unit + ")")
    bottom.legend(loc="upper right", fontsize="small", frameon=False)
    fig.tight_layout()
    fig.savefig(prefix + ".map.png", dpi=100)
    plt.close(fig)


def draw_trace(plt, prefix, names, rows, labels):
    quantities = names[2:]
    runs = sorted({int(r["run"]) for r in rows})
    fig, axes = plt.subplots(len(quantities), 1, sharex=True, figsize=(10, 1.6 * len(quantities) + 0.8))
    for ax, q in zip(axes, quantities):
        for run in runs:
            mine = [r for r in rows if int(r["run"]) == run]
            ax.plot([int(r["sweep"]) for r in mine], [value(r[q]) for r in mine], linewidth=0.8,
                    label=labels.get(run, "run %d" % run))
        ax.set_ylabel(q.replace("_", " "), fontsize="small")
    axes[0].legend(loc="upper right", fontsize="small", ncol=min(len(runs), 3), frameon=False)
    axes[0].set_title(prefix.split("/")[-1] + ": traces of the kept samples")
    axes[-1].set_xlabel("sweep")
    fig.tight_layout()
    fig.savefig(prefix + ".trace.png", dpi=100)
    plt.close(fig)


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 1
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return NO_MATPLOTLIB
    prefix = argv[1]
    try:
        map_names, gaps = read_table(prefix + ".map.tsv")
        _, stretches = read_table(prefix + ".hotspots.tsv")
        trace_names, trace = read_table(prefix + ".trace.tsv")
        labels = run_names(prefix + ".trace.tsv")
    except (OSError, IndexError, ValueError) as e:
        print("Cannot read the tables under %s: %s" % (prefix, e), file=sys.stderr)
        return 1
    draw_map(plt, prefix, map_names, gaps, stretches)
    draw_trace(plt, prefix, trace_names, trace, labels)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
