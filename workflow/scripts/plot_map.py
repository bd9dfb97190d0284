"""CHR.map.png: the stitched map of one chromosome. Top: the posterior median crossing-over rate
of every gap with its 95 % band (cM/Mb when ne is set, else rho per kb) on a log axis. Middle: the
probability that a hotspot overlaps each gap, with the listed hotspots shaded. Bottom: the
cumulative map. The cuts between windows are dotted throughout."""
import math
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.ticker import FuncFormatter, LogLocator, NullFormatter  # noqa: E402

from tessal_windows import read_plan, read_table  # noqa: E402


def unit_of(span):
    if span >= 2e6:
        return 1e6, "Mb"
    if span >= 2e3:
        return 1e3, "kb"
    return 1.0, "bp"


def steps(gaps, column, scale, factor=1.0):
    xs, ys = [], []
    for g in gaps:
        y = float(g[column]) * factor
        xs += [int(g["start"]) / scale, int(g["end"]) / scale]
        ys += [y, y]
    return xs, ys


def log_axis(ax, values):
    """A log axis over whole decades, at least one, with labelled ticks at 1, 2 and 5 of each, so
    that the rates can be read off whatever their range."""
    positive = [v for v in values if v > 0 and math.isfinite(v)]
    if not positive:
        return
    low = math.floor(math.log10(min(positive)))
    high = max(math.ceil(math.log10(max(positive))), low + 1)
    ax.set_yscale("log")
    ax.set_ylim(10.0 ** low, 10.0 ** high)
    subs = (1.0, 2.0, 5.0) if high - low <= 4 else (1.0,)
    ax.yaxis.set_major_locator(LogLocator(base=10, subs=subs))
    ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _: "%g" % v))
    ax.yaxis.set_minor_locator(LogLocator(base=10, subs=[s for s in range(1, 10) if float(s) not in subs]))
    ax.yaxis.set_minor_formatter(NullFormatter())
    ax.grid(True, which="major", axis="y", color="0.9", linewidth=0.6)


def main(sm):
    _, names, gaps = read_table(sm.input.map)
    _, _, hotspots = read_table(sm.input.hotspots)
    plan = read_plan(sm.input.plan)
    chromosome = sm.wildcards.chrom
    scale, unit = unit_of(int(gaps[-1]["end"]) - int(gaps[0]["start"]))
    if "cM_per_Mb_median" in names:
        stem, factor, label, cumulative, cumulative_label = "cM_per_Mb", 1.0, "rate (cM/Mb)", "cumulative_cM", "map (cM)"
    else:
        stem, factor, label = "rho_per_bp", 1e3, "rate (rho = 4Nr per kb)"
        cumulative, cumulative_label = "cumulative_rho", "map (rho = 4Nr)"

    fig, (top, middle, bottom) = plt.subplots(3, 1, sharex=True, figsize=(11, 7.5),
                                              gridspec_kw={"height_ratios": [3, 1.3, 1.7]})
    x, lo = steps(gaps, stem + "_q025", scale, factor)
    _, hi = steps(gaps, stem + "_q975", scale, factor)
    _, median = steps(gaps, stem + "_median", scale, factor)
    top.fill_between(x, lo, hi, color="tab:blue", alpha=0.25, linewidth=0, label="95 % interval")
    top.plot(x, median, color="tab:blue", linewidth=1.0, label="posterior median")
    log_axis(top, lo + hi + median)
    top.set_ylabel(label)
    top.set_title("chromosome %s: Tessal's map from %d window%s" % (chromosome, len(plan), "" if len(plan) == 1 else "s"))

    _, probability = steps(gaps, "hotspot_probability", scale)
    for i, h in enumerate(hotspots):
        # At least a pixel or two wide, so that a hotspot of a few hundred bp shows on a chromosome.
        left, right = float(h["start_bp"]) / scale, float(h["end_bp"]) / scale
        middle.axvspan(left, right, facecolor="tab:red", edgecolor="tab:red", alpha=0.3, linewidth=1.5,
                       label="listed hotspot" if i == 0 else None)
    middle.plot(x, probability, color="tab:red", linewidth=1.0, label="P(hotspot overlaps gap)")
    middle.set_ylim(0, 1.05)
    middle.set_yticks([0, 0.5, 1])
    middle.set_ylabel("hotspot\nprobability")

    bottom.plot([int(gaps[0]["start"]) / scale] + [int(g["end"]) / scale for g in gaps],
                [0.0] + [float(g[cumulative]) for g in gaps], color="black", linewidth=1.0)
    bottom.set_ylabel(cumulative_label)
    bottom.set_xlabel("position on chromosome %s (%s)" % (chromosome, unit))
    for ax in (top, middle, bottom):
        for i, w in enumerate(plan[1:]):
            ax.axvline(w["kept_from_bp"] / scale, color="grey", linestyle=":", linewidth=0.8,
                       label="cut between windows" if i == 0 and ax is top else None)
    top.legend(loc="upper right", fontsize="small", frameon=False)
    middle.legend(loc="upper right", fontsize="small", frameon=False)
    fig.tight_layout()
    # Written beside the picture and renamed, so that it exists only when complete.
    partial = os.path.join(os.path.dirname(sm.output[0]) or ".", "." + os.path.basename(sm.output[0]) + ".partial")
    fig.savefig(partial, dpi=100, format="png")
    plt.close(fig)
    os.replace(partial, sm.output[0])
    with open(sm.log[0], "w", encoding="utf-8") as log:
        log.write("drew %s: %d gaps, %d hotspots, %d windows\n" % (sm.output[0], len(gaps), len(hotspots), len(plan)))


main(snakemake)  # noqa: F821
