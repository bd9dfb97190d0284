"""Summarises one window's Tessal run with tessal-summary. The tables are written under a
working prefix and moved into place when all are complete."""
import os
import shutil
import subprocess
import sys

from tessal_windows import EXPORT_SUFFIXES, SUMMARY_SUFFIXES


def main(sm):
    p = sm.params
    window = "window %s of chromosome %s" % (sm.wildcards.win, sm.wildcards.chrom)
    if shutil.which(p.summary) is None:
        sys.exit("%s: tessal-summary not found as %s; put it on PATH or set bin_dir" % (window, p.summary))
    work = p.work_prefix
    shutil.rmtree(os.path.dirname(work), ignore_errors=True)
    os.makedirs(os.path.dirname(work))
    command = [p.summary, p.prefix, "-out", work, "-threshold", str(p.threshold)]
    if p.ne is not None:
        command += ["-Ne", str(p.ne)]
    with open(sm.log[0], "w", encoding="utf-8") as log:
        log.write("$ %s\n" % " ".join(command))
        log.flush()
        status = subprocess.run(command, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL).returncode
    if status != 0:
        sys.exit("tessal-summary failed on %s with exit status %d (see %s)" % (window, status, sm.log[0]))
    # Besides the declared tables, those that depend on the data: the phased table and VCF of
    # genotype data, and the genetic maps of a run whose contigs are known.
    for suffix in SUMMARY_SUFFIXES + (".phased.tsv", ".phased.vcf.gz", ".phased.vcf.gz.tbi",
                                      ".phased.vcf.gz.csi") + EXPORT_SUFFIXES:
        if os.path.exists(work + suffix):
            os.replace(work + suffix, p.out_prefix + suffix)
    shutil.rmtree(os.path.dirname(work))


main(snakemake)  # noqa: F821
