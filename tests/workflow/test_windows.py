"""The workflow's helpers: which SNPs Tessal keeps, the windows and their kept parts, seeds,
Tessal's options, stitching, the diagnostics of windows.tsv, and the SLURM status command."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
WORKFLOW = os.path.join(HERE, "..", "..", "workflow")
sys.path.insert(0, os.path.join(WORKFLOW, "scripts"))

import tessal_windows as tw  # noqa: E402


def nearest_window(windows, gap):
    """The window whose centre, in markers, is nearest to the gap after marker `gap`; a tie goes
    to the later window."""
    best = None
    for k, (first, last) in enumerate(windows):
        if first <= gap and gap + 1 <= last:
            distance = abs((first + last) / 2 - (gap + 0.5))
            if best is None or distance <= best[0]:
                best = (distance, k)
    return best[1]


class SiteRules(unittest.TestCase):
    def test_alleles_and_calls(self):
        cases = [
            # ref, alt, GT fields of the kept samples, kept
            ("A", "G", "0|1\t1|1", True),
            ("c", "t", "0/1", True),            # either case
            ("A", "G", "1\t0", True),           # haploid calls
            ("A", "G", "0|0\t./.", False),      # only REF among the called alleles
            ("A", "G", "1|1\t.|.", False),      # only ALT
            ("A", "G", ".\t.", False),          # no call, or no GT at all
            ("A", "G", "", False),
            ("AC", "A", "0|1", False),          # indel
            ("AT", "GC", "0|1", False),         # multi-base
            ("A", "C,G", "0|1", False),         # multi-allelic
            ("A", "<DEL>", "0|1", False),       # symbolic
            ("A", "*", "0|1", False),
            ("A", "A]chr2:100]", "0|1", False),
            ("A", ".", "0|0", False),           # no ALT
            ("N", "A", "0|1", False),           # not A/C/G/T
            ("A", "a", "0|1", False),           # the same letter
        ]
        for ref, alt, calls, kept in cases:
            with self.subTest(ref=ref, alt=alt, calls=calls):
                self.assertEqual(tw.site_kept(ref, alt, calls), kept)

    def test_first_kept_record_per_position(self):
        lines = [
            "100\tA\tG\t0|1\n",
            "100\tA\tC\t0|1\n",    # a second SNP at a kept position
            "200\tAC\tA\t0|1\n",   # an indel first: the SNP after it is the first kept record
            "200\tA\tG\t1|0\n",
            "300\tA\tG\t0|0\n",    # monomorphic, so 300 stays free
            "300\tA\tT\t0|1\n",
        ]
        self.assertEqual(tw.kept_positions(lines), [100, 200, 300])

    def test_unsorted_records_are_refused(self):
        with self.assertRaisesRegex(ValueError, "not sorted: 100 comes after 200"):
            tw.kept_positions(["200\tA\tG\t0|1\n", "100\tA\tG\t0|1\n"])


class Windows(unittest.TestCase):
    def test_layouts_worked_by_hand(self):
        cases = [
            # snps, window_snps, overlap_snps, windows, kept parts
            (10, 60, 15, [(0, 9)], [(0, 9)]),
            (60, 60, 15, [(0, 59)], [(0, 59)]),
            (61, 60, 15, [(0, 59), (1, 60)], [(0, 30), (30, 60)]),
            (97, 50, 10, [(0, 49), (24, 73), (47, 96)], [(0, 36), (36, 60), (60, 96)]),
            # an even overlap (4 markers, 4 to 7): the middle gap (5, 6) goes to the right
            (12, 8, 4, [(0, 7), (4, 11)], [(0, 5), (5, 11)]),
            (3, 2, 1, [(0, 1), (1, 2)], [(0, 1), (1, 2)]),
        ]
        for snps, size, overlap, windows, parts in cases:
            with self.subTest(snps=snps, window_snps=size, overlap_snps=overlap):
                self.assertEqual(tw.split_windows(snps, size, overlap), windows)
                self.assertEqual(tw.kept_parts(windows), parts)

    def test_every_layout_keeps_its_promises(self):
        for snps in (2, 3, 7, 59, 60, 61, 100, 237, 1000):
            for size, overlap in ((2, 1), (5, 1), (5, 4), (60, 15), (60, 30), (60, 45), (60, 59), (61, 20)):
                with self.subTest(snps=snps, window_snps=size, overlap_snps=overlap):
                    windows = tw.split_windows(snps, size, overlap)
                    self.assertEqual(windows[0][0], 0)
                    self.assertEqual(windows[-1][1], snps - 1)
                    for first, last in windows:
                        self.assertEqual(last - first + 1, min(size, snps))
                    for (a, b), (c, d) in zip(windows, windows[1:]):
                        self.assertGreater(c, a)
                        self.assertGreaterEqual(b - c + 1, overlap)
                    parts = tw.kept_parts(windows)
                    # The parts tile the markers, one gap each, from the nearest window.
                    self.assertEqual(parts[0][0], 0)
                    self.assertEqual(parts[-1][1], snps - 1)
                    for (_, end), (start, _) in zip(parts, parts[1:]):
                        self.assertEqual(end, start)
                    for k, (start, end) in enumerate(parts):
                        self.assertLess(start, end)
                        for gap in range(start, end):
                            self.assertEqual(nearest_window(windows, gap), k)

    def test_refusals(self):
        for snps, size, overlap in ((1, 60, 15), (0, 60, 15), (100, 1, 0), (100, 60, 0), (100, 60, 60)):
            with self.subTest(snps=snps, window_snps=size, overlap_snps=overlap):
                with self.assertRaises(ValueError):
                    tw.split_windows(snps, size, overlap)

    def test_seeds_repeat_and_differ(self):
        seeds = {(s, c, k): tw.window_seed(s, c, k) for s in (0, 1, 2) for c in ("1", "2", "chr1") for k in range(50)}
        self.assertEqual(len(set(seeds.values())), len(seeds))
        for key, value in seeds.items():
            self.assertEqual(tw.window_seed(*key), value)
            self.assertTrue(0 <= value < 2 ** 63)

    def test_plan_rows(self):
        positions = [10 * (i + 1) for i in range(97)]
        rows = tw.plan_rows("chr7", positions, 50, 10, 3)
        self.assertEqual([r["region"] for r in rows], ["chr7:10-500", "chr7:250-740", "chr7:480-970"])
        self.assertEqual([(r["kept_from_bp"], r["kept_to_bp"]) for r in rows], [(10, 370), (370, 610), (610, 970)])
        self.assertEqual([r["window"] for r in rows], ["w00000", "w00001", "w00002"])
        self.assertEqual(rows[1]["seed"], tw.window_seed(3, "chr7", 1))


class TessalOptions(unittest.TestCase):
    def test_chains(self):
        cases = [("", 5), ("-burnin 10", 5), ("-nChains 2", 2), ("-nChains 2 -iter 5 -nChains 3", 3),
                 ("-nChains many", 5), ("-nChains", 5), ("-nChains 0", 1)]
        for text, chains in cases:
            with self.subTest(options=text):
                self.assertEqual(tw.chain_count(tw.option_tokens(text)), chains)

    def test_options_the_workflow_sets(self):
        cases = [("-burnin 10 -iter 20", []), ("-seed 3", ["-seed"]), ("-checkpoint 9 -resume", ["-checkpoint", "-resume"]), ("-prefix x -region c:1-2", ["-prefix", "-region"]),
                 ("-samples a,b", ["-samples"]), ("-samples-file f", ["-samples-file"])]
        for text, refused in cases:
            with self.subTest(options=text):
                self.assertEqual(tw.refused_options(tw.option_tokens(text)), refused)

    def test_window_commands_and_when_they_resume(self):
        command = tw.window_command("Tessal", "v.vcf.gz", "c:1-9", "/w/window", 7, 2, None, ["-iter", "5"], 50)
        self.assertEqual(command, ["Tessal", "v.vcf.gz", "-region", "c:1-9", "-prefix", "/w/window", "-seed", "7",
                                   "-threads", "2", "-iter", "5", "-checkpoint", "50"])
        self.assertNotIn("-checkpoint", tw.window_command("T", "v", "c:1-9", "w", 7, 2, "s.txt", [], None))
        with tempfile.TemporaryDirectory() as d:
            work = os.path.join(d, "window")
            self.assertFalse(tw.resumable(work, command))  # nothing kept
            tw.keep_command(work, command)
            self.assertFalse(tw.resumable(work, command))  # no checkpoint yet
            open(work + ".ckpt", "w").close()
            self.assertTrue(tw.resumable(work, command))
            other_threads = command[:9] + ["1"] + command[10:]
            self.assertTrue(tw.resumable(work, other_threads))
            other_seed = command[:7] + ["8"] + command[8:]
            self.assertFalse(tw.resumable(work, other_seed))
            self.assertFalse(tw.resumable(work, command[:-2]))

    def test_quoted_values_stay_one_argument(self):
        self.assertEqual(tw.option_tokens("-burnin 10 -x 'a b; rm -rf /'"), ["-burnin", "10", "-x", "a b; rm -rf /"])


def window_map(positions, first, last, value, ne):
    """A window's map.tsv rows as tessal-summary writes them, every rate `value`."""
    rows = []
    for left, right in zip(positions[first:last], positions[first + 1:last + 1]):
        row = {"locus": "0", "left_bp": str(left), "right_bp": str(right), "hotspot_probability": "0"}
        for s in ("mean", "median", "q025", "q975"):
            row["rho_per_bp_" + s] = str(value)
            if ne is not None:
                row["cM_per_Mb_" + s] = str(value * 1e6 * 25 / ne)
        rows.append(row)
    return rows


class Stitching(unittest.TestCase):
    positions = [100 + 37 * i + (i * i) % 11 for i in range(40)]

    def plan(self):
        return tw.plan_rows("c", self.positions, 12, 4, 1)

    def test_map_from_central_parts(self):
        plan = self.plan()
        windows = [(w["first_snp"], w["last_snp"]) for w in plan]
        maps = [window_map(self.positions, a, b, 1e-4 * (k + 1), 1e4) for k, (a, b) in enumerate(windows)]
        rows = tw.stitch_map(plan, maps, 1e4)
        self.assertEqual([r["start"] for r in rows], self.positions[:-1])
        self.assertEqual([r["end"] for r in rows], self.positions[1:])
        total_cm = 0.0
        for gap, row in enumerate(rows):
            k = nearest_window(windows, gap)
            self.assertEqual(row["window"], plan[k]["window"])
            self.assertEqual(float(row["rho_per_bp_mean"]), 1e-4 * (k + 1))
            total_cm += 1e-4 * (k + 1) * 1e6 * 25 / 1e4 * (row["end"] - row["start"]) * 1e-6
            self.assertAlmostEqual(float(row["cumulative_cM"]), total_cm, places=6)
        self.assertEqual(tw.map_columns(1e4)[-1], "cumulative_cM")
        self.assertNotIn("cumulative_cM", tw.map_columns(None))

    def test_a_window_with_other_markers_is_refused(self):
        plan = self.plan()
        maps = [window_map(self.positions, w["first_snp"], w["last_snp"], 1e-4, None) for w in plan]
        del maps[1][-1]  # Tessal kept one marker fewer than the plan counted
        with self.assertRaisesRegex(tw.StitchError, "window w00001 of c: Tessal kept 11 markers"):
            tw.stitch_map(plan, maps, None)

    def test_hotspots_by_centre(self):
        plan = self.plan()
        cut = plan[1]["kept_from_bp"]
        hotspots = [[{"centre_mean": str(x)} for x in (-5.0, cut - 0.5, cut, 1e9)] for _ in plan]
        kept = tw.stitch_hotspots(plan, hotspots)
        self.assertEqual([(h["window"], float(h["centre_mean"])) for h in kept],
                         [("w00000", -5.0), ("w00000", cut - 0.5), ("w00001", cut), (plan[-1]["window"], 1e9)])

    def test_genetic_map_exports_worked_by_hand(self):
        rows = [{"start": 100, "end": 200, "cM_per_Mb_mean": "0.5"},
                {"start": 200, "end": 400, "cM_per_Mb_mean": "1.25"}]
        # Listed by window, so not always by position.
        hotspots = [{"start_bp": "250.5", "end_bp": "300", "probability": "0.8765"},
                    {"start_bp": "150", "end_bp": "180", "probability": "0.0004"}]
        texts = tw.map_exports("chr7", rows, hotspots)
        self.assertEqual(texts[".hapmap.txt"], "Chromosome\tPosition(bp)\tRate(cM/Mb)\tMap(cM)\n"
                                               "chr7\t100\t0.5\t0.00000000\nchr7\t200\t1.25\t0.00005000\n"
                                               "chr7\t400\t0\t0.00030000\n")
        self.assertEqual(texts[".plink.map"], "chr7\t.\t0.00000000\t100\nchr7\t.\t0.00005000\t200\n"
                                              "chr7\t.\t0.00030000\t400\n")
        self.assertEqual(texts[".rate.bedGraph"].split("\n")[1:], ["chr7\t99\t199\t0.5", "chr7\t199\t399\t1.25", ""])
        self.assertEqual(texts[".hotspots.bed"].split("\n")[1:],
                         ["chr7\t149\t179\tp=0.0004\t0", "chr7\t249\t299\tp=0.8765\t877", ""])

    def test_diagnostics(self):
        def rows(*values):
            return [{"quantity": q, "ess": e, "rhat": r} for q, e, r in values]

        cases = [
            (rows(("theta", "450", "1.002"), ("f1", "NA", "NA")), []),
            (rows(("theta", "199", "1.002")), ["theta ESS 199"]),
            (rows(("theta", "500", "1.02"), ("f1", "12", "1.3")), ["theta R-hat 1.02", "f1 ESS 12", "f1 R-hat 1.3"]),
            (rows(("theta", "NA", "NA"), ("f1", "NA", "NA")), ["no diagnostics: too few samples kept"]),
        ]
        for summary, reasons in cases:
            with self.subTest(summary=summary):
                values, found = tw.window_diagnostics(summary)
                self.assertEqual(found, reasons)
                self.assertEqual(values["ess_theta"], summary[0]["ess"])


class SlurmStatus(unittest.TestCase):
    """The profile's status command, with sacct and squeue played by scripts that answer as a
    cluster would, fail as an unreachable scheduler does, or hang."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.state = os.path.join(self.tmp.name, "state")

    def status(self, sacct, squeue, jobid="4242"):
        """sacct and squeue are shell commands; their output is printed as given when it is text."""
        bin_dir = os.path.join(self.tmp.name, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        for name, body in (("sacct", sacct), ("squeue", squeue)):
            if not body.startswith("!"):
                body = "printf '%s'" % body.replace("\n", "\\n")
            else:
                body = body[1:]
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n%s\n" % body)
            os.chmod(path, stat.S_IRWXU)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"], TESSAL_SLURM_STATUS_DIR=self.state,
                   TESSAL_SLURM_TIMEOUT="5")
        script = os.path.join(WORKFLOW, "profiles", "slurm", "status.py")
        return subprocess.run([sys.executable, script, jobid], capture_output=True, text=True, env=env,
                              check=True).stdout.strip()

    def test_states(self):
        unknown = "!echo 'slurm_load_jobs error: Invalid job id specified' >&2; exit 1"
        cases = [
            ("4242|COMPLETED\n4242.batch|COMPLETED\n", "", "success"),
            ("4242|RUNNING\n4242.batch|RUNNING\n", "", "running"),
            ("4242|PENDING\n", "", "running"),
            ("4242|TIMEOUT\n4242.batch|CANCELLED\n", "", "failed"),
            ("4242|OUT_OF_MEMORY\n", "", "failed"),
            ("4242|CANCELLED by 1000\n", "", "failed"),
            ("4242|FAILED\n", "", "failed"),
            # the batch step's state is not the job's
            ("4242.batch|COMPLETED\n4242|FAILED\n", "", "failed"),
            ("", "PENDING\n", "running"),
            ("", "COMPLETED\n", "success"),
            ("", "FAILED\n", "failed"),
            # A scheduler that cannot be asked says nothing about the job.
            ("!echo 'sacct: error: slurmdbd: connection refused' >&2; exit 1", "", "running"),
            ("", "!echo 'slurm_load_jobs error: Unable to contact slurm controller' >&2; exit 1", "running"),
            ("!sleep 60", "", "running"),
            ("", "!sleep 60", "running"),
            # Unknown to both, once: not yet given up.
            ("", unknown, "running"),
            ("", "", "running"),
        ]
        for sacct, squeue, verdict in cases:
            with self.subTest(sacct=sacct, squeue=squeue):
                shutil.rmtree(self.state, ignore_errors=True)
                self.assertEqual(self.status(sacct, squeue), verdict)
        shutil.rmtree(self.state, ignore_errors=True)
        self.assertEqual(self.status("4242|COMPLETED\n", "", jobid="4242;cluster2"), "success")

    def test_a_job_unknown_for_several_queries_in_a_row_has_failed(self):
        unknown = "!echo 'slurm_load_jobs error: Invalid job id specified' >&2; exit 1"
        unreachable = "!exit 1"
        answers = [self.status("", unknown) for _ in range(3)]
        # A query that cannot be made neither counts nor breaks the row.
        answers.append(self.status(unreachable, unknown))
        answers += [self.status("", unknown) for _ in range(2)]
        self.assertEqual(answers, ["running"] * 5 + ["failed"])
        # The count starts again after the verdict, and a known state resets it.
        answers = [self.status("", "") for _ in range(4)]
        answers.append(self.status("4242|PENDING\n", ""))
        answers += [self.status("", "") for _ in range(4)]
        self.assertEqual(answers, ["running"] * 9)
        self.assertEqual(self.status("", ""), "failed")
        # Counts are per job.
        for _ in range(4):
            self.status("", "", jobid="1")
        self.assertEqual(self.status("", "", jobid="2"), "running")
        self.assertEqual(self.status("", "", jobid="1"), "failed")


class ExampleConfiguration(unittest.TestCase):
    """config/config.yaml holds the defaults, and only those; the example names its data."""

    def test_defaults_are_the_schemas(self):
        import yaml
        with open(os.path.join(WORKFLOW, "..", "config", "config.yaml")) as f:
            defaults = yaml.safe_load(f)
        with open(os.path.join(WORKFLOW, "schemas", "config.schema.yaml")) as f:
            schema = yaml.safe_load(f)
        self.assertNotIn("vcf", defaults)
        self.assertNotIn("chromosomes", defaults)
        self.assertEqual(set(schema["required"]), {"vcf", "chromosomes"})
        for key, properties in schema["properties"].items():
            if key in ("vcf", "chromosomes"):
                continue
            with self.subTest(key=key):
                self.assertIn(key, defaults)
                self.assertEqual(defaults[key], properties["default"])


class Names(unittest.TestCase):
    def test_samples_and_contigs_the_vcf_lacks_are_named(self):
        header = "##fileformat=VCFv4.2\n##contig=<ID=chr1,length=100>\n##contig=<ID=chr2>\n"
        contigs = tw.header_contigs(header)
        self.assertEqual(contigs, ["chr1", "chr2"])
        self.assertEqual(tw.name_faults("v.vcf", "chr1", ["s0"], ["s0", "s1"], contigs), [])
        self.assertEqual(tw.name_faults("v.vcf", "chr1", None, ["s0"], contigs), [])
        self.assertEqual(tw.name_faults("v.vcf", "chr7", ["s0", "x", "y"], ["s0", "s1"], contigs),
                         ["samples x, y of 'samples' are not in v.vcf, whose samples are: s0, s1",
                          "chromosome chr7 is not in v.vcf, whose contigs are: chr1, chr2"])
        # A header without contig lines cannot tell.
        self.assertEqual(tw.name_faults("v.vcf", "chr7", None, ["s0"], []), [])


if __name__ == "__main__":
    unittest.main()
