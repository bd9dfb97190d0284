"""Stitches the windows of one chromosome: its map, its hotspots and its rows of windows.tsv."""
import sys

from tessal_windows import (EXPORT_SUFFIXES, StitchError, map_columns, map_exports, read_plan, read_table,
                            stitch_hotspots, stitch_map, window_diagnostics, write_atomically, write_table)

HOTSPOT_COLUMNS = ["chromosome", "window", "start_bp", "end_bp", "peak_coverage", "probability",
                   "centre_mean", "centre_q025", "centre_q975", "width_mean", "width_q025", "width_q975",
                   "heat_mean", "heat_q025", "heat_q975"]
WINDOW_COLUMNS = ["chromosome", "window", "region", "snps", "first_bp", "last_bp", "kept_from_bp", "kept_to_bp",
                  "seed"]


def map_comments(chromosome, ne):
    c = [
        "Tessal's recombination map of chromosome %s, stitched from overlapping windows" % chromosome,
        "one row per gap between neighbouring markers; every gap from the window whose centre "
        "(counted in markers) is nearest, so no window's edge is used",
        "start, end: the positions (bp, as in the VCF) of the markers bounding the gap",
        "window: the window the row comes from (see windows.tsv)",
        "rho_per_bp_mean, _median, _q025, _q975: posterior mean, median and 95 % interval of the "
        "population-scaled crossing-over rate rho = 4Nr per bp (background plus hotspots)",
    ]
    if ne is not None:
        c.append("cM_per_Mb_*: the same in cM/Mb for Ne = %s: r = rho / (4 Ne)" % ne)
    c += [
        "hotspot_probability: posterior probability that a hotspot overlaps the gap",
        "cumulative_rho: the sum of rho_per_bp_mean x gap length from the first marker to end",
    ]
    if ne is not None:
        c.append("cumulative_cM: the genetic map, the sum of cM_per_Mb_mean x gap length (Mb) from the first "
                 "marker to end")
    return c


def main(sm):
    chromosome = sm.wildcards.chrom
    ne = sm.params.ne
    plan = read_plan(sm.input.plan)
    maps = [read_table(path)[2] for path in sm.input.maps]
    hotspots = [read_table(path)[2] for path in sm.input.hotspots]
    summaries = [read_table(path)[2] for path in sm.input.summaries]
    try:
        stitched = stitch_map(plan, maps, ne)
    except StitchError as e:
        sys.exit("stitching chromosome %s: %s" % (chromosome, e))
    write_table(sm.output.map, map_comments(chromosome, ne), map_columns(ne), stitched)

    kept = stitch_hotspots(plan, hotspots)
    write_table(sm.output.hotspots, [
        "hotspots of chromosome %s: the stretches tessal-summary lists for each window whose mean centre lies "
        "in the window's kept part (from kept_from_bp up to kept_to_bp in windows.tsv)" % chromosome,
        "the columns after window are those of tessal-summary's hotspots.tsv: the stretch (bp), its peak "
        "coverage probability, the probability of a hotspot overlapping it, and the mean and 95 % interval "
        "of the centre (bp), width (bp) and heat (Tessal's rate units, rho = 4Nr per 1e6 bp, added)",
    ], HOTSPOT_COLUMNS, kept)

    if ne is not None:
        texts = map_exports(chromosome, stitched, kept)
        for suffix in EXPORT_SUFFIXES:
            path = sm.output[suffix.strip(".").replace(".", "_")]
            write_atomically(path, lambda f, text=texts[suffix]: f.write(text))

    quantities = [row["quantity"] for row in summaries[0]]
    columns = WINDOW_COLUMNS + [p + q for q in quantities for p in ("ess_", "rhat_")] + ["warns", "warnings"]
    rows = []
    for window, summary in zip(plan, summaries):
        if [row["quantity"] for row in summary] != quantities:
            sys.exit("stitching chromosome %s: window %s summarises other scalars" % (chromosome, window["window"]))
        values, reasons = window_diagnostics(summary)
        row = {c: window[c] for c in WINDOW_COLUMNS}
        row.update(values)
        row["warns"] = "yes" if reasons else "no"
        row["warnings"] = "; ".join(reasons) if reasons else "-"
        rows.append(row)
    write_table(sm.output.windows, [], columns, rows)
    with open(sm.log[0], "w", encoding="utf-8") as log:
        log.write("%d windows, %d gaps, %d hotspots, %d windows warn\n"
                  % (len(plan), len(stitched), len(kept), sum(r["warns"] == "yes" for r in rows)))


main(snakemake)  # noqa: F821
