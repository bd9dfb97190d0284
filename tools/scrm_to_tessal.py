#!/usr/bin/env python3
"""Turns one replicate of scrm (ms-format) output into a Tessal input data file.

usage: scrm ... | tools/scrm_to_tessal.py LENGTH [--genotype] [--missing N] [--seed S] > data.txt

LENGTH is the simulated sequence length in base pairs (scrm positions are fractions of it).
With --genotype, consecutive haplotypes are paired into individuals; --missing N replaces N
randomly chosen alleles by N (the missing-entry letter).
"""
import argparse
import random
import sys

PAIRS = [("A", "G"), ("C", "T"), ("A", "C"), ("G", "T"), ("A", "T"), ("C", "G")]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("length", type=float)
    ap.add_argument("--genotype", action="store_true")
    ap.add_argument("--missing", type=int, default=0)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()

    lines = sys.stdin.read().split("\n")
    start = lines.index("//")
    positions = [float(x) for x in lines[start + 2].split()[1:]]
    haps = [l.strip() for l in lines[start + 3:] if l.strip() and set(l.strip()) <= {"0", "1"}]
    bp = []
    for p in positions:
        x = int(round(p * args.length)) + 1
        if bp and x <= bp[-1]:
            x = bp[-1] + 1
        bp.append(x)
    rows = []
    for h in haps:
        rows.append([PAIRS[j % len(PAIRS)][int(c)] for j, c in enumerate(h)])
    rng = random.Random(args.seed)
    cells = [(i, j) for i in range(len(rows)) for j in range(len(bp))]
    for i, j in rng.sample(cells, args.missing):
        rows[i][j] = "N"

    out = sys.stdout
    out.write("1\n%s\n" % ("g" if args.genotype else "h"))
    out.write("%d %d\n" % (len(rows) // 2 if args.genotype else len(rows), len(bp)))
    for r in rows:
        out.write("".join(r) + "\n")
    out.write(" ".join(str(x) for x in bp) + "\n")


if __name__ == "__main__":
    main()
