"""Runs Tessal on one window. Tessal writes under a working prefix beside the window's outputs,
and its files are moved into place only after it has finished well, so that a window's declared
outputs exist only when complete, whatever stopped a run."""
import glob
import os
import shutil
import subprocess
import sys

from tessal_windows import TESSAL_SUFFIXES, keep_command, resumable, window_command


def tail(path, lines=5):
    with open(path, encoding="utf-8", errors="replace") as f:
        return "".join(f.readlines()[-lines:]).rstrip()


def main(sm):
    p = sm.params
    window = "window %s of chromosome %s (%s)" % (sm.wildcards.win, sm.wildcards.chrom, p.region)
    if shutil.which(p.tessal) is None:
        sys.exit("%s: Tessal not found as %s; put it on PATH or set bin_dir" % (window, p.tessal))
    work = p.work_prefix
    # As many threads as the job was given: Tessal would otherwise take one per chain.
    command = window_command(p.tessal, sm.input.vcf, p.region, work, p.seed, sm.threads, sm.input.get("samples"),
                             p.options, p.checkpoint_every)
    # With checkpoints, an attempt stopped by a time limit, a signal or a lost node leaves its
    # working folder behind, and the next attempt (or a rerun) goes on from its last checkpoint.
    if p.checkpoint_every and resumable(work, command):
        run = command + ["-resume"]
    else:
        shutil.rmtree(os.path.dirname(work), ignore_errors=True)
        os.makedirs(os.path.dirname(work))
        keep_command(work, command)
        run = command
    with open(sm.log[0], "w", encoding="utf-8") as log:
        log.write("$ %s\n" % " ".join(run))
        log.flush()
        status = subprocess.run(run, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL).returncode
    if status != 0:
        sys.exit("Tessal failed on %s with exit status %d; the end of %s:\n%s"
                 % (window, status, sm.log[0], tail(sm.log[0])))

    final = p.prefix
    missing = [work + s for s in TESSAL_SUFFIXES if not os.path.exists(work + s)]
    if missing:
        sys.exit("Tessal on %s ended without writing %s" % (window, ", ".join(missing)))
    # .hap (genotype data only) and .sites.tsv (the kept sites, from which tessal-summary takes
    # the contig names) are not declared; a stale one from an earlier run would be read by
    # tessal-summary, so it goes too.
    optional = (".hap", ".sites.tsv")
    for suffix in optional:
        for stale in glob.glob(final + suffix):
            os.unlink(stale)
    for suffix in TESSAL_SUFFIXES + optional:
        if os.path.exists(work + suffix):
            os.replace(work + suffix, final + suffix)
    shutil.rmtree(os.path.dirname(work))


main(snakemake)  # noqa: F821
