"""Splits one chromosome into Tessal windows: reads its records with bcftools, counts the SNPs
Tessal will keep for the kept samples, and writes the plan (one row per window)."""
import os
import subprocess
import sys

from tessal_windows import PLAN_COLUMNS, header_contigs, kept_positions, name_faults, plan_rows, write_table


def indexed(vcf):
    return any(os.path.exists(vcf + suffix) for suffix in (".tbi", ".csi"))


def check_names(sm, vcf, chromosome, log):
    """Stops with the samples and chromosome the VCF lacks named, which bcftools would only
    report as a file it cannot read."""
    header = subprocess.run([sm.params.bcftools, "view", "-h", vcf], capture_output=True, text=True)
    if header.returncode != 0:
        log.write(header.stderr)
        sys.exit("bcftools cannot read the header of %s (see %s)" % (vcf, sm.log[0]))
    samples = header.stdout.splitlines()[-1].split("\t")[9:] if header.stdout else []
    wanted = None
    if sm.input.get("samples"):
        with open(sm.input.samples, encoding="utf-8") as f:
            wanted = [line.rstrip("\n") for line in f if line.strip()]
    faults = name_faults(vcf, chromosome, wanted, samples, header_contigs(header.stdout))
    if faults:
        sys.exit("; ".join(faults))


def main(sm):
    chromosome = sm.wildcards.chrom
    vcf = sm.input.vcf
    # Through the index when there is one; otherwise streamed, which bcftools allows only for
    # targets. Either way the whole chromosome.
    command = [sm.params.bcftools, "query", "-r" if indexed(vcf) else "-t", chromosome,
               "-f", "%POS\\t%REF\\t%ALT[\\t%GT]\\n"]
    if sm.input.get("samples"):
        command += ["-S", sm.input.samples]
    command.append(vcf)
    with open(sm.log[0], "w", encoding="utf-8") as log:
        check_names(sm, vcf, chromosome, log)
        log.write("$ %s\n" % " ".join(command))
        log.flush()
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=log, text=True)
        try:
            positions = kept_positions(process.stdout)
        except ValueError as e:
            process.kill()
            process.wait()
            sys.exit("chromosome %s of %s: %s" % (chromosome, vcf, e))
        if process.wait() != 0:
            sys.exit("bcftools could not read chromosome %s of %s (see %s)" % (chromosome, vcf, sm.log[0]))
        if len(positions) < 2:
            sys.exit("chromosome %s of %s has %d SNPs that Tessal would keep; it needs at least 2"
                     % (chromosome, vcf, len(positions)))
        rows = plan_rows(chromosome, positions, sm.params.window_snps, sm.params.overlap_snps, sm.params.seed)
        comments = [
            "windows of chromosome %s: %d SNPs kept by Tessal's rules, %d per window, overlap of at least %d"
            % (chromosome, len(positions), sm.params.window_snps, sm.params.overlap_snps),
            "first_snp, last_snp, kept_*_snp: indices (from 0) among the chromosome's kept SNPs",
            "kept_from_bp, kept_to_bp: the part of the window the stitched map takes",
        ]
        write_table(sm.output.plan, comments, PLAN_COLUMNS, rows)
        log.write("%d SNPs kept, %d windows\n" % (len(positions), len(rows)))


main(snakemake)  # noqa: F821 (set by Snakemake's script directive)
