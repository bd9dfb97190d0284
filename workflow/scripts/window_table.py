"""windows.tsv: the windows of every chromosome, with their convergence diagnostics."""
import sys

from tessal_windows import LOW_ESS, HIGH_RHAT, read_table, write_table


def main(sm):
    columns, rows = None, []
    for path in sm.input:
        _, c, r = read_table(path)
        if columns is not None and c != columns:
            sys.exit("%s has other columns than %s" % (path, sm.input[0]))
        columns = c
        rows += r
    comments = [
        "every window of every chromosome: its span, the part the stitched map takes, and the convergence "
        "diagnostics of its Tessal run",
        "region: the -region Tessal ran on; snps: the SNPs it kept there; first_bp, last_bp: its first and "
        "last marker",
        "kept_from_bp, kept_to_bp: the stretch of the window the stitched map and hotspots take",
        "seed: Tessal's -seed for the window, derived from the workflow's seed, the chromosome and the window",
        "ess_Q, rhat_Q: bulk ESS and rank-normalised split-R-hat of the scalar Q, from the window's summary.tsv "
        "(NA: not computable)",
        "warns: yes when a scalar has an ESS below %g or an R-hat above %g, or none can be computed; "
        "warnings says which" % (LOW_ESS, HIGH_RHAT),
    ]
    write_table(sm.output[0], comments, columns, rows)
    bad = [r for r in rows if r["warns"] == "yes"]
    with open(sm.log[0], "w", encoding="utf-8") as log:
        for r in bad:
            log.write("warning: window %s of %s: %s\n" % (r["window"], r["chromosome"], r["warnings"]))
        log.write("%d windows, %d warn\n" % (len(rows), len(bad)))


main(snakemake)  # noqa: F821
