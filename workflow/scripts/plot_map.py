"""CHR.map.png: the stitched map of one chromosome. Top: the posterior median crossing-over rate
of every gap with its 95 % band (cM/Mb when ne is set, else rho per kb), hotspots shaded, and the
cuts between windows dotted. Bottom: the cumulative map."""
import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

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

    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(11, 6), gridspec_kw={"height_ratios": [3, 2]})
    x, lo = steps(gaps, stem + "_q025", scale, factor)
    _, hi = steps(gaps, stem + "_q975", scale, factor)
    _, median = steps(gaps, stem + "_median", scale, factor)
    top.fill_between(x, lo, hi, color="tab:blue", alpha=0.25, linewidth=0, label="95 % interval")
    top.plot(x, median, color="tab:blue", linewidth=1.0, label="posterior median")
    for i, h in enumerate(hotspots):
        top.axvspan(float(h["start_bp"]) / scale, float(h["end_bp"]) / scale, color="tab:red", alpha=0.2,
                    linewidth=0, label="hotspot" if i == 0 else None)
    for ax in (top, bottom):
        for i, w in enumerate(plan[1:]):
            ax.axvline(w["kept_from_bp"] / scale, color="grey", linestyle=":", linewidth=0.8,
                       label="cut between windows" if i == 0 and ax is top else None)
    top.set_yscale("log")
    top.set_ylabel(label)
    top.legend(loc="upper right", fontsize="small", frameon=False)
    top.set_title("chromosome %s: Tessal's map from %d windows" % (chromosome, len(plan)))
    bottom.plot([int(gaps[0]["start"]) / scale] + [int(g["end"]) / scale for g in gaps],
                [0.0] + [float(g[cumulative]) for g in gaps], color="black", linewidth=1.0)
    bottom.set_ylabel(cumulative_label)
    bottom.set_xlabel("position on %s (%s)" % (chromosome, unit))
    fig.tight_layout()
    # Written beside the picture and renamed, so that it exists only when complete.
    partial = os.path.join(os.path.dirname(sm.output[0]) or ".", "." + os.path.basename(sm.output[0]) + ".partial")
    fig.savefig(partial, dpi=100, format="png")
    plt.close(fig)
    os.replace(partial, sm.output[0])
    with open(sm.log[0], "w", encoding="utf-8") as log:
        log.write("drew %s: %d gaps, %d hotspots, %d windows\n" % (sm.output[0], len(gaps), len(hotspots), len(plan)))


main(snakemake)  # noqa: F821
