#!/usr/bin/env python3
"""Writes the workflow test's VCF: two chromosomes simulated with scrm, plus records on chr1
that Tessal must skip, or keep, for reasons the windows have to count the same way.

usage: simulate_vcf.py OUT.vcf

chr1: 20 haplotypes (10 phased diploid samples s0 to s9) over 300 kb with a background
crossing-over rate of 4Nr = 40 over the sequence and two 2 kb hotspots 50 times hotter, at
90-92 kb and 210-212 kb. chr2: the same samples over 30 kb, few enough SNPs for one window.
The scrm output goes through tools/scrm_to_tessal.py and tools/tessal_to_vcf.py.
"""
import os
import subprocess
import sys

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
SAMPLES = 10


def simulate(contig, length, scrm_args):
    ms = subprocess.run(["scrm", "20", "1"] + scrm_args, capture_output=True, text=True, check=True).stdout
    native = subprocess.run([sys.executable, os.path.join(TOOLS, "scrm_to_tessal.py"), str(length)], input=ms,
                            capture_output=True, text=True, check=True).stdout
    vcf = subprocess.run([sys.executable, os.path.join(TOOLS, "tessal_to_vcf.py"), "--contig", contig,
                          "--length", str(length)], input=native, capture_output=True, text=True,
                         check=True).stdout
    lines = vcf.splitlines()
    return [l for l in lines if l.startswith("#")], [l for l in lines if not l.startswith("#")]


def record(contig, position, ref, alt, calls):
    return "\t".join([contig, str(position), ".", ref, alt, ".", ".", ".", "GT"] + calls)


def extra_records(records):
    """Records added to chr1, each at a position chosen between or on the simulated ones."""
    positions = [int(r.split("\t")[1]) for r in records]

    def between(i):
        # A free position after the i-th simulated record, or the next one with room.
        while positions[i + 1] - positions[i] < 2:
            i += 1
        return (positions[i] + positions[i + 1]) // 2

    mixed = ["0|1", "1|0", "0|0", "1|1", "0|1", "1|0", "0|0", "0|1", "1|1", "0|0"]
    only_s9 = ["0|0"] * (SAMPLES - 1) + ["0|1"]
    return [
        # Skipped by their alleles.
        (between(40), record("chr1", between(40), "AC", "A", mixed)),          # indel
        (between(60), record("chr1", between(60), "A", "C,G", mixed)),         # multi-allelic
        (between(70), record("chr1", between(70), "N", "A", mixed)),           # not A/C/G/T
        (between(75), record("chr1", between(75), "G", "<DEL>", mixed)),       # symbolic
        # An indel on a simulated SNP's position, before it: the SNP is the first kept record
        # there and stays.
        (positions[90] - 0.5, record("chr1", positions[90], "TA", "T", mixed)),
        # A second SNP on a position already kept: skipped.
        (positions[100] + 0.5, record("chr1", positions[100], "C", "T", mixed)),
        # Polymorphic in the file, but only s9 carries ALT: skipped when s9 is left out.
        (between(120), record("chr1", between(120), "G", "T", only_s9)),
        # Lower case letters are A/C/G/T too: kept.
        (between(150), record("chr1", between(150), "a", "g", mixed)),
    ]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    header1, chr1 = simulate("chr1", 300000, ["-t", "80", "-r", "40", "300000", "-sr", "90000", "2000",
                                              "-sr", "92000", "40", "-sr", "210000", "2000", "-sr", "212000",
                                              "40", "-seed", "11", "12", "13"])
    header2, chr2 = simulate("chr2", 30000, ["-t", "8", "-r", "4", "30000", "-seed", "21", "22", "23"])
    keyed = [(int(r.split("\t")[1]), r) for r in chr1]
    # The keys of added records on a simulated position are half a base off it, to say which
    # comes first.
    merged = sorted(keyed + extra_records(chr1), key=lambda pair: pair[0])
    header = header1[:-1] + [l for l in header2 if l.startswith("##contig")] + header1[-1:]
    with open(sys.argv[1], "w", encoding="utf-8") as out:
        out.write("\n".join(header + [r for _, r in merged] + chr2) + "\n")


if __name__ == "__main__":
    main()
