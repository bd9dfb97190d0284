#!/usr/bin/env python3
"""Turns one replicate of scrm (ms-format) output into a Tessal input data file.

usage: scrm ... | tools/scrm_to_tessal.py LENGTH [--genotype] [--missing N] [--seed S] > data.txt

LENGTH is the simulated sequence length in base pairs (scrm positions are fractions of it).
With --genotype, consecutive haplotypes are paired into individuals; --missing N replaces N
randomly chosen alleles by N (the missing-entry letter).

The functions below are shared with bench/make_scenarios.py, which builds the convergence
benchmark's data sets.
"""
import argparse
import random
import sys

PAIRS = [("A", "G"), ("C", "T"), ("A", "C"), ("G", "T"), ("A", "T"), ("C", "G")]


def parse_ms(text):
    """The positions (fractions of the sequence) and the 0/1 haplotypes of the first replicate."""
    lines = text.split("\n")
    start = lines.index("//")
    positions = [float(x) for x in lines[start + 2].split()[1:]]
    haps = [l.strip() for l in lines[start + 3:] if l.strip() and set(l.strip()) <= {"0", "1"}]
    return positions, haps


def to_bp(positions, length):
    """Whole base pairs from 1, each strictly above the one before (scrm can round two together)."""
    bp = []
    for p in positions:
        x = int(round(p * length)) + 1
        if bp and x <= bp[-1]:
            x = bp[-1] + 1
        bp.append(x)
    return bp


def to_letters(haps, markers=None):
    """Each 0/1 haplotype as a list of letters; marker j keeps its letter pair wherever it ends up,
    so `markers` (the indices to keep) does not change the alleles of the others."""
    if markers is None:
        markers = range(len(haps[0]) if haps else 0)
    return [[PAIRS[j % len(PAIRS)][int(h[j])] for j in markers] for h in haps]


def write_tessal(out, rows, bp, genotype):
    out.write("1\n%s\n" % ("g" if genotype else "h"))
    out.write("%d %d\n" % (len(rows) // 2 if genotype else len(rows), len(bp)))
    for r in rows:
        out.write("".join(r) + "\n")
    out.write(" ".join(str(x) for x in bp) + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("length", type=float)
    ap.add_argument("--genotype", action="store_true")
    ap.add_argument("--missing", type=int, default=0)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()

    positions, haps = parse_ms(sys.stdin.read())
    bp = to_bp(positions, args.length)
    rows = to_letters(haps)
    rng = random.Random(args.seed)
    cells = [(i, j) for i in range(len(rows)) for j in range(len(bp))]
    for i, j in rng.sample(cells, args.missing):
        rows[i][j] = "N"
    write_tessal(sys.stdout, rows, bp, args.genotype)


if __name__ == "__main__":
    main()
