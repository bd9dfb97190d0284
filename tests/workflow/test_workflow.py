#!/usr/bin/env python3
"""The whole-chromosome workflow run by Snakemake on a simulated VCF (simulate_vcf.py): chr1 of
300 kb in several windows, chr2 short enough for one, and records on chr1 that Tessal skips.

Environment: TESSAL_BIN_DIR, the folder of the Tessal and tessal-summary to test (default: on
PATH); TESSAL_TEST_TMP, where to work (default: the system's temporary folder);
TESSAL_WORKFLOW_SHORT=1 for shorter chains (sanitizer builds); TESSAL_TEST_KEEP=1 to keep the
runs' folders. Exit status 77 (skipped) when snakemake is not installed.

The runs, in order:
  1. the whole workflow with checkpoints, a fault injected after Tessal has written window w00001
     of chr1, and window w00002 stopped by SIGTERM after its first checkpoint: it must fail
     naming the window, and leave none of that window's declared outputs;
  2. the same again without the fault: it must finish, the stopped window going on from its
     checkpoint to the files of an unstopped run, and its outputs are then checked against what
     Tessal itself reads from the VCF and against each window's own tables;
  3. a dry run, which must find nothing to do.
Apart from these, a run whose tessal_options Tessal refuses, and configurations the workflow
refuses before running anything.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))
SNAKEFILE = os.path.join(SOURCE, "workflow", "Snakefile")
sys.path.insert(0, os.path.join(SOURCE, "workflow", "scripts"))

import tessal_windows as tw  # noqa: E402

SKIP = 77
OMIT = object()  # a configuration key left out
SHORT = os.environ.get("TESSAL_WORKFLOW_SHORT") == "1"
CHAINS = "-burnin 1 -iter 8 -thin 1 -nChains 2" if SHORT else "-burnin 20 -iter 100 -thin 10 -nChains 2"
SAMPLES = ["s%d" % i for i in range(9)]  # s9 left out: one site is polymorphic only through it
NE = 10000
FAULT_WINDOW = ("chr1", "w00001")
STOP_WINDOW = ("chr1", "w00002")
CHECKPOINT_EVERY = 2 if SHORT else 10

# Tessal run through a wrapper, so that a fault can be injected into one window after Tessal
# has written its files, and a stop (SIGTERM once it has written a checkpoint) into the first
# attempt of another; the environment says which (the workflow's parameters stay the same).
FAKE_TESSAL = """#!/bin/sh
if [ -n "$TESSAL_TEST_STOP" ]; then
  case " $* " in
    *" -resume "*) ;;
    *"$TESSAL_TEST_STOP"*)
      prefix=""
      previous=""
      for a in "$@"; do
        [ "$previous" = "-prefix" ] && prefix="$a"
        previous="$a"
      done
      "{real}" "$@" &
      pid=$!
      n=0
      while [ ! -e "$prefix.ckpt" ] && [ $n -lt 3000 ]; do sleep 0.02; n=$((n+1)); done
      kill -TERM $pid 2>/dev/null
      wait $pid
      echo "injected stop" >&2
      exit 3 ;;
  esac
fi
"{real}" "$@" || exit $?
case "$*" in
  *"$TESSAL_TEST_FAULT"*) [ -n "$TESSAL_TEST_FAULT" ] && echo "injected fault" >&2 && exit 3 ;;
esac
exit 0
"""


def snakemake(workdir, config, *extra, env=None):
    command = ["snakemake", "--snakefile", SNAKEFILE, "--directory", workdir, "--cores", "2",
               "--configfile", config] + list(extra)
    started = time.monotonic()
    result = subprocess.run(command, capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL)
    print("  %.0f s: %s" % (time.monotonic() - started, " ".join(command[5:])), file=sys.stderr)
    return result.returncode, result.stdout + result.stderr


def write_config(path, **values):
    lines = []
    for key, value in values.items():
        if isinstance(value, list):
            lines.append("%s: [%s]" % (key, ", ".join(value)))
        elif isinstance(value, str):
            lines.append("%s: '%s'" % (key, value))
        else:
            lines.append("%s: %s" % (key, value))
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def tessal_markers(tessal, vcf, chromosome, prefix):
    """The positions Tessal keeps on a whole chromosome for SAMPLES (a run of no sweeps)."""
    subprocess.run([tessal, vcf, "-region", chromosome + ":1-1000000000", "-prefix", prefix, "-samples",
                    ",".join(SAMPLES), "-burnin", "0", "-iter", "0", "-nChains", "1", "-seed", "1"],
                   check=True, capture_output=True)
    return window_markers(prefix)


def window_markers(prefix):
    with open(prefix + ".input.txt") as f:
        return [int(x) for x in f.read().split("\n")[-2].split()]


class Workflow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        bin_dir = os.environ.get("TESSAL_BIN_DIR")
        cls.tessal = os.path.join(bin_dir, "Tessal") if bin_dir else shutil.which("Tessal")
        cls.summary = os.path.join(bin_dir, "tessal-summary") if bin_dir else shutil.which("tessal-summary")
        for program in (cls.tessal, cls.summary):
            if not program or not os.access(program, os.X_OK):
                raise RuntimeError("Tessal and tessal-summary are needed: set TESSAL_BIN_DIR")
        cls.tmp = tempfile.mkdtemp(prefix="tessal-workflow-", dir=os.environ.get("TESSAL_TEST_TMP"))
        cls.work = os.path.join(cls.tmp, "run")
        os.makedirs(cls.work)

        plain = os.path.join(cls.tmp, "data.vcf")
        subprocess.run([sys.executable, os.path.join(HERE, "simulate_vcf.py"), plain], check=True)
        cls.vcf = os.path.join(cls.tmp, "data.vcf.gz")
        with open(cls.vcf, "wb") as out:
            subprocess.run(["bgzip", "-c", plain], stdout=out, check=True)
        subprocess.run(["tabix", "-p", "vcf", cls.vcf], check=True)
        cls.plain_vcf = plain

        cls.fake_bin = os.path.join(cls.tmp, "bin")
        os.makedirs(cls.fake_bin)
        with open(os.path.join(cls.fake_bin, "Tessal"), "w") as f:
            f.write(FAKE_TESSAL.format(real=cls.tessal))
        os.chmod(os.path.join(cls.fake_bin, "Tessal"), 0o755)
        os.symlink(cls.summary, os.path.join(cls.fake_bin, "tessal-summary"))

        cls.config = os.path.join(cls.tmp, "config.yaml")
        write_config(cls.config, vcf=cls.vcf, chromosomes=["chr1", "chr2"], samples=SAMPLES, window_snps=60,
                     overlap_snps=15, tessal_options=CHAINS, ne=NE, seed=7, outdir="out", bin_dir=cls.fake_bin,
                     hotspot_threshold=0.05, checkpoint_every=CHECKPOINT_EVERY)
        cls.out = os.path.join(cls.work, "out")

        # Every window runs, so that the stopped one surely started.
        faulty = dict(os.environ, TESSAL_TEST_FAULT="/%s/%s/" % FAULT_WINDOW, TESSAL_TEST_STOP="/%s/%s/" % STOP_WINDOW)
        cls.fault_status, cls.fault_output = snakemake(cls.work, cls.config, "--keep-going", env=faulty)
        fault_prefix = os.path.join(cls.out, *FAULT_WINDOW, "window")
        cls.fault_leftovers = [fault_prefix + s for s in tw.TESSAL_SUFFIXES + tw.SUMMARY_SUFFIXES
                               if os.path.exists(fault_prefix + s)]
        cls.map_after_fault = os.path.exists(os.path.join(cls.out, "chr1.map.tsv"))

        cls.status, cls.output = snakemake(cls.work, cls.config)
        cls.dry_status, cls.dry_output = snakemake(cls.work, cls.config, "-n")

        cls.markers = {c: tessal_markers(cls.tessal, cls.vcf, c, os.path.join(cls.tmp, c)) for c in ("chr1", "chr2")}

    @classmethod
    def tearDownClass(cls):
        if os.environ.get("TESSAL_TEST_KEEP") != "1":
            shutil.rmtree(cls.tmp, ignore_errors=True)

    def table(self, name):
        return tw.read_table(os.path.join(self.out, name))

    def windows_of(self, chromosome):
        """Each window's name and markers, from its own Tessal run."""
        plan = tw.read_plan(os.path.join(self.out, chromosome, "plan.tsv"))
        return [(w["window"], window_markers(os.path.join(self.out, chromosome, w["window"], "window"))) for w in plan]

    def test_a_failed_window_stops_the_run_and_leaves_no_outputs(self):
        self.assertNotEqual(self.fault_status, 0)
        self.assertIn("injected fault", self.fault_output)
        self.assertRegex(self.fault_output, r"Tessal failed on window w00001 of chromosome chr1 \(chr1:\d+-\d+\)")
        self.assertEqual(self.fault_leftovers, [])
        self.assertFalse(self.map_after_fault)

    def test_a_stopped_window_goes_on_from_its_checkpoint_to_the_files_of_an_unstopped_run(self):
        self.assertIn("injected stop", self.fault_output)
        with open(os.path.join(self.out, "logs", *STOP_WINDOW) + ".tessal.log", encoding="utf-8") as f:
            command = f.readline()[2:].split()
        self.assertIn("-resume", command)
        prefix = os.path.join(self.out, *STOP_WINDOW, "window")
        with open(prefix + ".log", encoding="utf-8") as f:
            self.assertIn("resumed from sweep ", f.read())
        # The same window in one go, without checkpoints.
        at = command.index("-checkpoint")
        whole = command[:at] + command[at + 2:]
        whole.remove("-resume")
        whole[whole.index("-prefix") + 1] = os.path.join(self.tmp, "whole")
        whole[0] = self.tessal
        subprocess.run(whole, check=True, capture_output=True, cwd=self.work)
        for suffix in (".rho", ".rhoBackg", ".rec", ".hotsp", ".monitor"):
            with open(prefix + suffix, "rb") as resumed, open(os.path.join(self.tmp, "whole") + suffix, "rb") as one:
                self.assertEqual(resumed.read(), one.read(), suffix)

    def test_the_run_finishes(self):
        self.assertEqual(self.status, 0, self.output[-3000:])
        self.assertGreaterEqual(len(self.windows_of("chr1")), 4)
        self.assertEqual(len(self.windows_of("chr2")), 1)

    def test_a_rerun_has_nothing_to_do(self):
        self.assertEqual(self.dry_status, 0, self.dry_output[-3000:])
        self.assertIn("Nothing to be done", self.dry_output)

    def test_windows_keep_the_snps_tessal_keeps(self):
        for chromosome, markers in self.markers.items():
            with self.subTest(chromosome=chromosome):
                windows = self.windows_of(chromosome)
                covered = sorted(set(m for _, ms in windows for m in ms))
                self.assertEqual(covered, markers)
                for _, ms in windows:
                    self.assertEqual(len(ms), min(60, len(markers)))
                    self.assertEqual(ms, markers[markers.index(ms[0]):markers.index(ms[0]) + len(ms)])

    def test_the_map_covers_the_markers_once_each_gap_from_the_nearest_window(self):
        for chromosome, markers in self.markers.items():
            with self.subTest(chromosome=chromosome):
                _, _, rows = self.table(chromosome + ".map.tsv")
                self.assertEqual([int(r["start"]) for r in rows], markers[:-1])
                self.assertEqual([int(r["end"]) for r in rows], markers[1:])
                windows = self.windows_of(chromosome)
                spans = [(markers.index(ms[0]), markers.index(ms[-1])) for _, ms in windows]
                own = {name: {r["left_bp"]: r for r in tw.read_table(
                    os.path.join(self.out, chromosome, name, "window.map.tsv"))[2]} for name, _ in windows}
                for gap, row in enumerate(rows):
                    distances = [abs((a + b) / 2 - (gap + 0.5)) if a <= gap < b else float("inf") for a, b in spans]
                    nearest = max(k for k, d in enumerate(distances) if d == min(distances))
                    self.assertEqual(row["window"], windows[nearest][0], "gap %d" % gap)
                    source = own[row["window"]][row["start"]]
                    for column in ("rho_per_bp_mean", "rho_per_bp_q025", "rho_per_bp_q975", "cM_per_Mb_median",
                                   "hotspot_probability"):
                        self.assertEqual(row[column], source[column])

    def test_cumulative_map_rises(self):
        for chromosome in self.markers:
            with self.subTest(chromosome=chromosome):
                _, _, rows = self.table(chromosome + ".map.tsv")
                total = 0.0
                previous = 0.0
                for row in rows:
                    total += float(row["cM_per_Mb_mean"]) * (int(row["end"]) - int(row["start"])) * 1e-6
                    cumulative = float(row["cumulative_cM"])
                    self.assertGreater(cumulative, previous)
                    self.assertAlmostEqual(cumulative, total, delta=1e-5 * total)
                    previous = cumulative

    def test_hotspots_are_those_centred_in_their_windows_kept_parts(self):
        _, _, windows = self.table("windows.tsv")
        listed = 0
        for chromosome in self.markers:
            parts = [(w["window"], int(w["kept_from_bp"]), int(w["kept_to_bp"])) for w in windows
                     if w["chromosome"] == chromosome]
            expected = []
            for k, (name, start, end) in enumerate(parts):
                _, _, own = tw.read_table(os.path.join(self.out, chromosome, name, "window.hotspots.tsv"))
                for h in own:
                    centre = float(h["centre_mean"])
                    if (k == 0 or centre >= start) and (k == len(parts) - 1 or centre < end):
                        expected.append((name, h["start_bp"], h["end_bp"], h["heat_mean"]))
            _, columns, rows = self.table(chromosome + ".hotspots.tsv")
            self.assertEqual(columns[:3], ["chromosome", "window", "start_bp"])
            self.assertEqual([(r["window"], r["start_bp"], r["end_bp"], r["heat_mean"]) for r in rows], expected)
            listed += len(rows)
        # A threshold this low lists any stretch a hotspot covered in a sample or two.
        self.assertGreater(listed, 0)

    def test_window_table(self):
        _, columns, rows = self.table("windows.tsv")
        expected = [("chr1", name) for name, _ in self.windows_of("chr1")] + [("chr2", "w00000")]
        self.assertEqual([(r["chromosome"], r["window"]) for r in rows], expected)
        for row in rows:
            with self.subTest(window=row["window"], chromosome=row["chromosome"]):
                prefix = os.path.join(self.out, row["chromosome"], row["window"], "window")
                with open(prefix + ".log") as f:
                    self.assertIn("seed: %s\n" % row["seed"], f.read())
                _, _, summary = tw.read_table(prefix + ".summary.tsv")
                warns = False
                for q in summary:
                    self.assertEqual(row["ess_" + q["quantity"]], q["ess"])
                    self.assertEqual(row["rhat_" + q["quantity"]], q["rhat"])
                    warns |= q["ess"] != "NA" and float(q["ess"]) < 200
                    warns |= q["rhat"] != "NA" and float(q["rhat"]) > 1.01
                all_na = all(q["ess"] == "NA" and q["rhat"] == "NA" for q in summary)
                self.assertEqual(row["warns"], "yes" if warns or all_na else "no")
        self.assertEqual(len({r["seed"] for r in rows}), len(rows))

    def test_genetic_map_exports_agree_with_the_stitched_map(self):
        for chromosome in self.markers:
            with self.subTest(chromosome=chromosome):
                _, _, rows = self.table(chromosome + ".map.tsv")
                _, _, hotspots = self.table(chromosome + ".hotspots.tsv")
                prefix = os.path.join(self.out, chromosome)
                with open(prefix + ".hapmap.txt") as f:
                    hapmap = [line.rstrip("\n").split("\t") for line in f]
                with open(prefix + ".plink.map") as f:
                    plink = [line.rstrip("\n").split("\t") for line in f]
                with open(prefix + ".rate.bedGraph") as f:
                    bedgraph = [line.rstrip("\n").split("\t") for line in f][1:]
                with open(prefix + ".hotspots.bed") as f:
                    bed = [line.rstrip("\n").split("\t") for line in f][1:]
                self.assertEqual(hapmap[0], ["Chromosome", "Position(bp)", "Rate(cM/Mb)", "Map(cM)"])
                self.assertEqual([int(h[1]) for h in hapmap[1:]], self.markers[chromosome])
                self.assertEqual(len(plink), len(hapmap) - 1)
                self.assertEqual(len(bedgraph), len(rows))
                for row, h, p, b in zip(rows, hapmap[1:], plink, bedgraph):
                    self.assertEqual(h[0], chromosome)
                    self.assertEqual(h[2], row["cM_per_Mb_mean"])
                    # Map at a gap's start is the cumulative map up to the gap before.
                    self.assertAlmostEqual(float(h[3]) + float(row["cM_per_Mb_mean"]) * (int(row["end"]) - int(row["start"])) * 1e-6,
                                           float(row["cumulative_cM"]), delta=1e-7)
                    self.assertEqual(p, [chromosome, ".", h[3], h[1]])
                    self.assertEqual(b, [chromosome, str(int(row["start"]) - 1), str(int(row["end"]) - 1),
                                         row["cM_per_Mb_mean"]])
                self.assertEqual(hapmap[-1][2], "0")
                self.assertAlmostEqual(float(hapmap[-1][3]), float(rows[-1]["cumulative_cM"]), delta=1e-7)
                self.assertEqual(sorted((int(b[1]), b[3]) for b in bed),
                                 sorted((int(float(h["start_bp"])) - 1, "p=" + h["probability"]) for h in hotspots))
                if shutil.which("bedtools"):
                    merged = subprocess.run(["bedtools", "merge", "-i", prefix + ".rate.bedGraph"],
                                            capture_output=True, text=True, check=True).stdout
                    self.assertEqual(merged, "%s\t%d\t%d\n" % (chromosome, self.markers[chromosome][0] - 1,
                                                               self.markers[chromosome][-1] - 1))

    def test_pictures(self):
        for chromosome in self.markers:
            with open(os.path.join(self.out, chromosome + ".map.png"), "rb") as f:
                picture = f.read()
            self.assertTrue(picture.startswith(b"\x89PNG\r\n\x1a\n"))
            self.assertGreater(len(picture), 10000)


class Refusals(unittest.TestCase):
    """Configurations refused before anything runs, and options Tessal refuses on the first window.
    Tessal is found on PATH here (no bin_dir), and the VCF is plain, read without an index."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tessal-workflow-", dir=os.environ.get("TESSAL_TEST_TMP"))
        cls.vcf = os.path.join(cls.tmp, "data.vcf")
        subprocess.run([sys.executable, os.path.join(HERE, "simulate_vcf.py"), cls.vcf], check=True)
        bin_dir = os.environ.get("TESSAL_BIN_DIR")
        cls.env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"]) if bin_dir else None

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_with(self, name, *extra, **values):
        config = dict(vcf=self.vcf, chromosomes=["chr2"], window_snps=60, overlap_snps=15,
                      tessal_options=CHAINS, outdir="out")
        config.update(values)
        config = {key: value for key, value in config.items() if value is not OMIT}
        work = os.path.join(self.tmp, name)
        os.makedirs(work)
        write_config(os.path.join(work, "config.yaml"), **config)
        return snakemake(work, os.path.join(work, "config.yaml"), *extra, env=self.env) + (work,)

    def test_configurations_refused(self):
        cases = [
            ("overlap", dict(overlap_snps=60), "overlap_snps (60) must be smaller than window_snps (60)"),
            ("seed-option", dict(tessal_options="-iter 10 -seed 4"), "tessal_options must not hold -seed"),
            ("checkpoint", dict(checkpoint_every=0), "checkpoint_every"),
            ("checkpoint-option", dict(tessal_options="-iter 10 -checkpoint 5"), "tessal_options must not hold -checkpoint"),
            ("unknown-key", dict(window_size=100), "window_size"),
            ("slash", dict(chromosomes=["a/b"]), "a/b"),
            ("small-window", dict(window_snps=1, overlap_snps=1), "window_snps"),
            ("no-vcf", dict(vcf=OMIT), "the configuration names no vcf: give vcf in your configuration file"),
            ("no-chromosomes", dict(chromosomes=OMIT), "the configuration names no chromosomes"),
            ("neither", dict(vcf=OMIT, chromosomes=OMIT), "names no vcf and no chromosomes"),
        ]
        for name, values, message in cases:
            with self.subTest(case=name):
                status, output, work = self.run_with(name, "-n", **values)
                self.assertNotEqual(status, 0)
                self.assertIn(message, output)
                self.assertFalse(os.path.exists(os.path.join(work, "out")))

    def test_names_the_vcf_lacks_are_named(self):
        cases = [
            ("sample", dict(samples=["s0", "nobody"]), "sample nobody of 'samples' is not in %s, whose samples are: s0, s1"),
            ("contig", dict(chromosomes=["chr9"]), "chromosome chr9 is not in %s, whose contigs are: chr1, chr2"),
        ]
        for name, values, message in cases:
            with self.subTest(case=name):
                status, output, _ = self.run_with(name, **values)
                self.assertNotEqual(status, 0)
                self.assertIn(message % self.vcf, output)

    def test_the_example_configuration_is_complete(self):
        # Its VCF is named relative to the repository's root, as the README runs it.
        work = os.path.join(self.tmp, "example")
        os.makedirs(work)
        os.symlink(os.path.join(SOURCE, "examples"), os.path.join(work, "examples"))
        status, output = snakemake(work, os.path.join(SOURCE, "config", "example.yaml"), "-n", env=self.env)
        self.assertEqual(status, 0, output[-3000:])
        self.assertIn("split_windows", output)

    def test_options_tessal_refuses_stop_the_first_window(self):
        status, output, work = self.run_with("thin", tessal_options="-burnin 5 -iter 10 -thin 0")
        self.assertNotEqual(status, 0)
        self.assertIn("Tessal failed on window w00000 of chromosome chr2", output)
        self.assertIn("thin has to be > 0", output)
        prefix = os.path.join(work, "out", "chr2", "w00000", "window")
        self.assertEqual([s for s in tw.TESSAL_SUFFIXES if os.path.exists(prefix + s)], [])


if __name__ == "__main__":
    if shutil.which("snakemake") is None:
        print("skipped: snakemake is not installed (scripts/deps.sh installs it)")
        sys.exit(SKIP)
    unittest.main(verbosity=2)
