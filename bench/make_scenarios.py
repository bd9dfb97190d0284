#!/usr/bin/env python3
"""Simulates the data sets of the convergence benchmark (bench/convergence.sh) with scrm and
writes each one with its truth into bench/scenarios/:

  NAME.ms         scrm's output as it came
  NAME.txt        the data in Tessal's input format
  NAME.truth.tsv  what the simulation put there (see the header comments of each file)

usage: bench/make_scenarios.py [OUTDIR]     (default: bench/scenarios next to this script)

Every scenario has a fixed scrm seed and a fixed seed for the steps after scrm, so running this
again with scrm 1.7.4 rewrites the same files. Rates are in Tessal's units: rho = 4Nr per
1,000,000 bp. The background is 200 everywhere (scrm -r 10 over 50 kb; scrm's -r divides by
L - 1 rather than L, a difference of 2e-5 that the truth ignores). Positions are those of the
data: scrm's position times the length, rounded, plus 1 (tools/scrm_to_tessal.py), so a rate
change that scrm puts at x lies at x + 1 in the truth.
"""
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import scrm_to_tessal  # noqa: E402

LENGTH = 50000
THETA = 18  # about 65 markers over 50 kb for 20 haplotypes
BACKGROUND_RHO = 10  # over the whole locus: 200 rate units
BACKGROUND = BACKGROUND_RHO / LENGTH * 1e6

# name, haplotypes, genotype data, hotspots (scrm start, scrm end, times the background),
# stretch of scrm positions whose markers are dropped, whole- and half-missing genotypes,
# scrm seeds, seed of the steps after scrm.
SCENARIOS = [
    # The hotspot lies inside one gap of about 3 kb, four times the mean spacing: the data see
    # it only through the genealogies on either side.
    ("widegap", 20, False, [(24000, 26000, 25)], (23400, 26600), 0, 0, (301, 302, 303), 31),
    ("twohot", 20, False, [(14000, 16000, 30), (34000, 36000, 20)], None, 0, 0, (401, 402, 403), 41),
    # 10 individuals; the input order of each genotype's alleles is random, so the data carry no
    # phase, and 10 genotypes lose both alleles, 10 others one of them.
    ("genotypes", 20, True, [(24000, 26000, 30)], None, 10, 10, (501, 502, 503), 51),
    ("flat", 20, False, [], None, 0, 0, (601, 602, 603), 61),
]


def scrm_command(nhaps, hotspots, seeds):
    cmd = ["scrm", str(nhaps), "1", "-t", str(THETA), "-r", str(BACKGROUND_RHO), str(LENGTH)]
    for start, end, factor in hotspots:
        cmd += ["-sr", str(start), str(BACKGROUND_RHO * factor), "-sr", str(end), str(BACKGROUND_RHO)]
    return cmd + ["-seed"] + [str(s) for s in seeds]


def rate_map(hotspots):
    """(from, to, rate) stretches over the whole simulated sequence, in the data's positions."""
    stretches, at = [], 1
    for start, end, factor in hotspots:
        stretches.append((at, start + 1, BACKGROUND))
        stretches.append((start + 1, end + 1, BACKGROUND * factor))
        at = end + 1
    stretches.append((at, LENGTH + 1, BACKGROUND))
    return stretches


def map_length(stretches, first, last):
    """rho between two positions: the integral of the rate, as Tessal sums gap rate x gap length."""
    total = 0.0
    for a, b, rate in stretches:
        lo, hi = max(a, first), min(b, last)
        if hi > lo:
            total += rate * (hi - lo) * 1e-6
    return total


def make(outdir, name, nhaps, genotype, hotspots, drop, nwhole, nhalf, seeds, seed):
    cmd = scrm_command(nhaps, hotspots, seeds)
    ms = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    positions, haps = scrm_to_tessal.parse_ms(ms)
    bp_all = scrm_to_tessal.to_bp(positions, LENGTH)
    keep = [j for j, x in enumerate(bp_all) if drop is None or not (drop[0] + 1 <= x <= drop[1] + 1)]
    bp = [bp_all[j] for j in keep]
    truth_rows = scrm_to_tessal.to_letters(haps, keep)
    rows = [list(r) for r in truth_rows]
    rng = random.Random(seed)
    nind = len(rows) // 2
    missing = []
    if genotype:
        for i in range(nind):
            for j in range(len(bp)):
                if rng.random() < 0.5:
                    rows[2 * i][j], rows[2 * i + 1][j] = rows[2 * i + 1][j], rows[2 * i][j]
        cells = rng.sample([(i, j) for i in range(nind) for j in range(len(bp))], nwhole + nhalf)
        for k, (i, j) in enumerate(cells):
            if k < nwhole:
                rows[2 * i][j] = rows[2 * i + 1][j] = "N"
                missing.append((i, j, "both"))
            else:
                side = rng.randrange(2)
                rows[2 * i + side][j] = "N"
                missing.append((i, j, "row %d" % (2 * i + side)))

    with open(os.path.join(outdir, name + ".ms"), "w") as f:
        f.write(ms)
    with open(os.path.join(outdir, name + ".txt"), "w") as f:
        scrm_to_tessal.write_tessal(f, rows, bp, genotype)

    stretches = rate_map(hotspots)
    with open(os.path.join(outdir, name + ".truth.tsv"), "w") as f:
        f.write("# truth of %s.txt, simulated with: %s\n" % (name, " ".join(cmd)))
        f.write("# rates in Tessal's units (rho = 4Nr per 1e6 bp); positions in bp as in the data\n")
        if drop is not None:
            f.write("# markers at %d-%d were dropped after the simulation\n" % (drop[0] + 1, drop[1] + 1))
        f.write("# rate FROM TO RATE: the simulated rate over [FROM, TO)\n")
        f.write("# span FIRST LAST MARKERS: the first and last marker and the number of markers\n")
        f.write("# map_length X: rho over the marker span, the integral of the rate from FIRST to LAST x 1e-6\n")
        f.write("# hotspot FROM TO RATE FIRST_GAP LAST_GAP LEFT RIGHT: a simulated hotspot and the gaps\n")
        f.write("#   (numbered from 0 as in tessal-summary's map.tsv) it overlaps, LEFT and RIGHT the\n")
        f.write("#   markers that bound them\n")
        if genotype:
            f.write("# missing I J WHICH: individual I's genotype at marker J (from 0) lost both alleles\n")
            f.write("#   or the allele of one input row\n")
            f.write("# phase I HAP1 HAP2: individual I's two simulated haplotypes (rows 2I and 2I+1 of\n")
            f.write("#   the input, whose alleles were put in random order at every marker), every\n")
            f.write("#   marker's allele included where the data have N\n")
        for a, b, rate in stretches:
            f.write("rate\t%d\t%d\t%.6g\n" % (a, b, rate))
        f.write("span\t%d\t%d\t%d\n" % (bp[0], bp[-1], len(bp)))
        f.write("map_length\t%.6g\n" % map_length(stretches, bp[0], bp[-1]))
        for start, end, factor in hotspots:
            a, b = start + 1, end + 1
            gaps = [g for g in range(len(bp) - 1) if bp[g] < b and bp[g + 1] > a]
            f.write("hotspot\t%d\t%d\t%.6g\t%d\t%d\t%d\t%d\n" %
                    (a, b, BACKGROUND * factor, gaps[0], gaps[-1], bp[gaps[0]], bp[gaps[-1] + 1]))
        for i, j, which in missing:
            f.write("missing\t%d\t%d\t%s\n" % (i, j, which))
        if genotype:
            for i in range(nind):
                f.write("phase\t%d\t%s\t%s\n" % (i, "".join(truth_rows[2 * i]), "".join(truth_rows[2 * i + 1])))
    return len(bp)


def main():
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenarios")
    os.makedirs(outdir, exist_ok=True)
    for s in SCENARIOS:
        n = make(outdir, *s)
        print("%s: %d markers" % (s[0], n))


if __name__ == "__main__":
    main()
