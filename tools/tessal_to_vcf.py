#!/usr/bin/env python3
"""Turns a Tessal native input file into a VCF with the same rows, in the same order.

usage: tools/tessal_to_vcf.py [--contig NAME] [--length BP] < data.txt > data.vcf

Haplotype data become phased diploid samples s0, s1, ...: haplotypes 2i and 2i+1 are the first
and second allele of sample i (an odd last haplotype becomes a haploid sample). Genotype data
become unphased calls, one sample per individual, its two rows in the order written. N becomes
'.'. REF is the first allele met in row order, ALT the other. Locus k is written on contig NAME
(one locus) or NAME_k (several), declared BP long (default: its last position). Tessal reads
the VCF back to the same data set, provided no marker is monomorphic (those are refused here,
since Tessal would skip them).
"""
import argparse
import sys

ALLELES = set("ACGTN")


def parse(text):
    pos = 0

    def token():
        nonlocal pos
        while pos < len(text) and text[pos].isspace():
            pos += 1
        start = pos
        while pos < len(text) and not text[pos].isspace():
            pos += 1
        if start == pos:
            sys.exit("tessal_to_vcf: the input ends early")
        return text[start:pos]

    def letter():
        nonlocal pos
        while pos < len(text) and text[pos] not in ALLELES:
            pos += 1
        if pos == len(text):
            sys.exit("tessal_to_vcf: the input ends inside an allele matrix")
        pos += 1
        return text[pos - 1]

    nloci = int(token())
    genotype = token() in ("g", "G")
    loci = []
    for _ in range(nloci):
        rows = int(token()) * (2 if genotype else 1)
        markers = int(token())
        matrix = [[letter() for _ in range(markers)] for _ in range(rows)]
        positions = [int(round(float(token()))) for _ in range(markers)]
        loci.append((matrix, positions))
    return genotype, loci


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--contig", default="1")
    ap.add_argument("--length", type=int, default=0)
    args = ap.parse_args()
    genotype, loci = parse(sys.stdin.read())

    nrows = len(loci[0][0])
    if genotype:
        samples = [[2 * i, 2 * i + 1] for i in range(nrows // 2)]
    else:
        samples = [[i, i + 1] for i in range(0, nrows - 1, 2)] + ([[nrows - 1]] if nrows % 2 else [])
    if any(len(m) != nrows for m, _ in loci):
        sys.exit("tessal_to_vcf: every locus must have the same number of rows")

    contigs = [args.contig] if len(loci) == 1 else ["%s_%d" % (args.contig, k) for k in range(len(loci))]
    out = sys.stdout
    out.write("##fileformat=VCFv4.2\n")
    for name, (_, positions) in zip(contigs, loci):
        out.write("##contig=<ID=%s,length=%d>\n" % (name, args.length or positions[-1]))
    out.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t")
    out.write("\t".join("s%d" % i for i in range(len(samples))) + "\n")
    separator = "/" if genotype else "|"
    for name, (matrix, positions) in zip(contigs, loci):
        for j, position in enumerate(positions):
            seen = []
            for row in matrix:
                if row[j] != "N" and row[j] not in seen:
                    seen.append(row[j])
            if len(seen) != 2:
                sys.exit("tessal_to_vcf: marker %d at %d has %d alleles; Tessal keeps only those with 2"
                         % (j, position, len(seen)))
            code = {seen[0]: "0", seen[1]: "1", "N": "."}
            calls = [separator.join(code[matrix[r][j]] for r in rows) for rows in samples]
            out.write("%s\t%d\t.\t%s\t%s\t.\t.\t.\tGT\t%s\n" % (name, position, seen[0], seen[1], "\t".join(calls)))


if __name__ == "__main__":
    main()
