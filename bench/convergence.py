#!/usr/bin/env python3
"""The runs and the table of bench/convergence.sh, which builds the two Tessal builds and calls
this with their paths; see that script for what is measured and how. Run it through the script.

Definitions (printed in the table's legend too):

* Fixed CPU budget. A run is Tessal with -burnin B -iter (very large) -threads 1 and the build's
  options. A watcher reads the process's CPU time (user + system, /proc/PID/stat) and sends
  SIGTERM once it reaches the budget; Tessal ends the sweep it is in, writes its checkpoint and
  closes every sample file on a complete line. The run is then finished with -resume and
  -iter (last sweep - B), which runs no sweep but writes what a finished run writes (the
  acceptance report and, for genotypes, the .hap report).
* Burn-in. B is the number of sweeps a pilot run (the first seed, the same options, an endless
  burn-in) completes in a share of the budget (-burnin-share, a third by default). Tuning does
  not depend on the length of the burn-in, so the first seed's run repeats the pilot's sweeps
  exactly. -thin is chosen so that the rest of the budget gives about -samples samples per run
  at the pilot's speed.
* CPU seconds: user + system time of each run from its start to its exit after SIGTERM (the
  kernel's account of the child, os.wait4), burn-in included; not the pilot, not the finishing
  step. One thread per run, so that the CPU time counts no thread waiting at a barrier.
* ESS per CPU second: the bulk ESS of tessal-summary run on the seeds' prefixes together (its
  summary.tsv, which uses the last n samples of every run, n those of the shortest), divided by
  the CPU seconds of all those runs.
* How far a ratio of ESS per CPU second is resolved: the jackknife over the seeds. Each build's
  ESS per CPU second is computed again with one seed left out at a time (tessal-summary on the
  other seeds' prefixes, over their CPU seconds), which gives the standard error of its log; the
  two builds' runs are independent, so the variances of the log ratio add, and those of a
  geometric mean over the scenarios add with weights 1/S^2. The table gives exp(2 standard
  errors) as "x/ F": a ratio r is resolved from 1 only when r > F or r < 1/F. With few seeds the
  jackknife is itself rough; it says what order of effect the runs can tell apart.
* R-hat: the rank-normalised split-R-hat of the same summary.tsv, across the seeds.
* Map length ratio: the posterior mean of map_length (pooled over the seeds) over the simulated
  map length over the same marker span.
* Hotspot coverage: for each simulated hotspot, the fraction of all samples (pooled) with a
  hotspot that overlaps, by a positive length, the stretch between the markers that bound the
  gaps the simulated hotspot overlaps.
* Switch error (genotypes): the standard switch error rate of the most probable phase
  (tessal-summary's phased.tsv) against the simulated phase. For each individual, take its
  heterozygous typed markers (both alleles present in the data, and different) in order; at each
  one note whether haplotype_1 carries the allele of the first or of the second simulated
  haplotype; a switch is a change of that note between neighbouring such markers. The rate is the
  number of switches over the number of neighbouring pairs, summed over the individuals. A random
  phase scores about 0.5.
"""
import argparse
import ctypes
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

QUANTITIES = ["map_length", "mean_background_rate", "hotspot_count", "log_likelihood"]
ENDLESS = 100000000  # sweeps: more than any budget reaches
TICKS = os.sysconf("SC_CLK_TCK")


class Failure(Exception):
    pass


class Interrupted(Exception):
    pass


def on_signal(signum, frame):
    raise Interrupted(signal.Signals(signum).name)


def die_with_parent():
    """In the child before exec: SIGTERM when the thread that started it goes away, so that a
    killed benchmark leaves no endless run behind (Linux only; elsewhere nothing)."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


class Bench:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.running = {}  # pid -> Popen, every Tessal this script started and has not reaped
        self.stopping = False
        self.done = 0
        self.total = 0

    # -- one Tessal process under the watcher ----------------------------------------------------

    def cpu_seconds(self, pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError, IndexError):
            return None
        return (int(fields[11]) + int(fields[12])) / TICKS

    def tessal(self, cmd, log, budget=None):
        """Runs cmd with output to log; with a budget, SIGTERM at that many CPU seconds. Returns the
        exit status and the CPU seconds the kernel accounted to it."""
        with open(log, "w") as out:
            with self.lock:
                if self.stopping:
                    raise Failure("stopped")
                p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     preexec_fn=die_with_parent)
                self.running[p.pid] = p
        sent = False
        try:
            while True:
                pid, status, usage = os.wait4(p.pid, os.WNOHANG)
                if pid == p.pid:
                    break
                if budget is not None and not sent:
                    cpu = self.cpu_seconds(p.pid)
                    if cpu is not None and cpu >= budget:
                        os.kill(p.pid, signal.SIGTERM)
                        sent = True
                time.sleep(0.05)
        finally:
            with self.lock:
                self.running.pop(p.pid, None)
        p.returncode = os.waitstatus_to_exitcode(status)  # reaped here: Popen must not wait again
        if self.stopping:
            raise Failure("stopped")
        return p.returncode, usage.ru_utime + usage.ru_stime

    def stop_all(self):
        with self.lock:
            self.stopping = True
            for pid in list(self.running):
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass

    def progress(self, text):
        with self.lock:
            self.done += 1
            print("[%d/%d] %s" % (self.done, self.total, text), flush=True)

    # -- pilot, runs, finishing ------------------------------------------------------------------

    def base_cmd(self, build, scenario, prefix, seed):
        data = os.path.join(self.args.out, scenario, scenario + ".txt")
        return [build["bin"], data, "-prefix", prefix, "-seed", str(seed), "-threads", "1"] + build["opts"]

    @staticmethod
    def stopped_sweep(log, what):
        with open(log) as f:
            text = f.read()
        m = re.search(r"Stopped by SIGTERM after sweep (\d+) of", text)
        if not m:
            raise Failure("%s: no 'Stopped by SIGTERM' line in %s:\n%s" % (what, log, tail(text)))
        return int(m.group(1))

    def pilot(self, build, scenario):
        a = self.args
        d = os.path.join(a.out, scenario, build["name"])
        prefix = os.path.join(d, "pilot")
        what = "%s %s pilot" % (scenario, build["name"])
        seconds = a.budget * a.burnin_share
        cmd = self.base_cmd(build, scenario, prefix, a.first_seed) + ["-burnin", str(ENDLESS), "-iter", "0"]
        rc, cpu = self.tessal(cmd, prefix + ".out", budget=seconds)
        if rc != 143:
            raise Failure("%s: Tessal exited with %d, not 143 (stopped by SIGTERM); %s:\n%s" %
                          (what, rc, prefix + ".out", tail(open(prefix + ".out").read())))
        sweeps = self.stopped_sweep(prefix + ".out", what)
        build["burnin"][scenario] = sweeps
        # The pilot's speed over its whole burn-in, the cheap first sweeps included, so the
        # sampling part usually yields somewhat more samples than asked for.
        sampling = sweeps * (1 - a.burnin_share) / a.burnin_share
        build["thin"][scenario] = a.thin or max(1, int(round(sampling / a.samples)))
        self.progress("%s: %d sweeps in %.1f CPU s -> -burnin %d -thin %d" %
                      (what, sweeps, cpu, sweeps, build["thin"][scenario]))

    def run(self, build, scenario, seed):
        a = self.args
        d = os.path.join(a.out, scenario, build["name"])
        prefix = os.path.join(d, "seed%d" % seed)
        what = "%s %s seed %d" % (scenario, build["name"], seed)
        burnin, thin = build["burnin"][scenario], build["thin"][scenario]
        common = ["-burnin", str(burnin), "-thin", str(thin)]
        rc, cpu = self.tessal(self.base_cmd(build, scenario, prefix, seed) + common + ["-iter", str(ENDLESS)],
                              prefix + ".out", budget=a.budget)
        if rc != 143:
            raise Failure("%s: Tessal exited with %d, not 143 (stopped by SIGTERM); %s:\n%s" %
                          (what, rc, prefix + ".out", tail(open(prefix + ".out").read())))
        sweep = self.stopped_sweep(prefix + ".out", what)
        if sweep < burnin + 10 * thin:
            raise Failure("%s: stopped at sweep %d, with fewer than 10 samples after the burn-in of %d sweeps "
                          "(give a larger -budget or a smaller -burnin-share)" % (what, sweep, burnin))
        # Runs no sweep: writes the acceptance report, the tuned widths and the .hap report.
        rc2, _ = self.tessal(self.base_cmd(build, scenario, prefix, seed) + common +
                             ["-iter", str(sweep - burnin), "-resume"], prefix + ".report")
        if rc2 != 0:
            raise Failure("%s: finishing the stopped run with -resume exited with %d; %s:\n%s" %
                          (what, rc2, prefix + ".report", tail(open(prefix + ".report").read())))
        build["cpu"][(scenario, seed)] = cpu
        build["sweeps"][(scenario, seed)] = sweep
        with open(prefix + ".bench", "w") as f:
            f.write("cpu_seconds\t%.3f\nlast_sweep\t%d\nburnin\t%d\nthin\t%d\noptions\t%s\n" %
                    (cpu, sweep, burnin, thin, " ".join(build["opts"])))
        self.progress("%s: %.1f CPU s, %d sweeps, %d samples" % (what, cpu, sweep, sweep // thin - burnin // thin))

    def summarise(self, build, scenario, seeds=None, name="all"):
        a = self.args
        d = os.path.join(a.out, scenario, build["name"])
        prefixes = [os.path.join(d, "seed%d" % s) for s in (self.seeds() if seeds is None else seeds)]
        out = os.path.join(d, name)
        r = subprocess.run([a.summary] + prefixes + ["-out", out], capture_output=True, text=True)
        with open(out + ".summary.out", "w") as f:
            f.write(r.stdout + r.stderr)
        if r.returncode != 0:
            raise Failure("tessal-summary on %s %s exited with %d:\n%s" %
                          (scenario, build["name"], r.returncode, tail(r.stdout + r.stderr)))
        return out

    def seeds(self):
        return range(self.args.first_seed, self.args.first_seed + self.args.seeds)

    def jackknife_variances(self, build, scenario):
        """For every quantity, the jackknife variance over the seeds of the log of the build's ESS
        per CPU second (NaN with fewer than three seeds, or where a left-out ESS is not positive)."""
        seeds = list(self.seeds())
        logs = {q: [] for q in QUANTITIES}
        if len(seeds) >= 3:
            for left in seeds:
                kept = [s for s in seeds if s != left]
                out = self.summarise(build, scenario, kept, "without%d" % left)
                summary = {r["quantity"]: r for r in read_tsv(out + ".summary.tsv")}
                cpu = sum(build["cpu"][(scenario, s)] for s in kept)
                for q in QUANTITIES:
                    ess = number(summary[q]["ess"])
                    logs[q].append(math.log(ess / cpu) if ess > 0 else float("nan"))
        n = len(seeds)
        variances = {}
        for q in QUANTITIES:
            x = logs[q]
            if len(x) < 3 or any(math.isnan(v) for v in x):
                variances[q] = float("nan")
                continue
            m = sum(x) / len(x)
            variances[q] = (n - 1) / n * sum((v - m) ** 2 for v in x)
        return variances


def tail(text, lines=15):
    return "\n".join(text.rstrip("\n").split("\n")[-lines:])


# -- reading the tables -------------------------------------------------------------------------

def read_tsv(path):
    rows, names = [], None
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if names is None:
                names = fields
            else:
                rows.append(dict(zip(names, fields)))
    return rows


def number(text):
    return float("nan") if text in ("NA", "") else float(text)


def read_truth(path):
    truth = {"hotspots": [], "phase": {}, "map_length": None}
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            w = line.split()
            if w[0] == "map_length":
                truth["map_length"] = float(w[1])
            elif w[0] == "span":
                truth["markers"] = int(w[3])
            elif w[0] == "hotspot":
                truth["hotspots"].append({"from": int(w[1]), "to": int(w[2]), "rate": float(w[3]),
                                          "gaps": (int(w[4]), int(w[5])), "left": int(w[6]), "right": int(w[7])})
            elif w[0] == "phase":
                truth["phase"][int(w[1])] = (w[2], w[3])
    if truth["map_length"] is None:
        raise Failure("%s: no map_length line" % path)
    return truth


def hotsp_samples(path):
    """The hotspots (start, end) of every sample of a .hotsp file."""
    samples = []
    with open(path) as f:
        lines = [l.split() for l in f]
    i = 0
    while i < len(lines):
        if not lines[i]:
            i += 1
            continue
        n = int(lines[i][1])
        samples.append([(float(l[0]), float(l[1])) for l in lines[i + 1:i + 1 + n]])
        i += 1 + n
    return samples


def coverage(prefixes, hotspot):
    covered = total = 0
    for p in prefixes:
        for sample in hotsp_samples(p + ".hotsp"):
            total += 1
            covered += any(s < hotspot["right"] and e > hotspot["left"] for s, e in sample)
    return covered / total if total else float("nan")


def switch_error(phased_path, truth):
    switches = pairs = 0
    for row in read_tsv(phased_path):
        h1 = row["haplotype_1"]
        t1, t2 = truth["phase"][int(row["individual"])]
        h2 = row["haplotype_2"]
        notes = []
        for j in range(len(h1)):
            # Lower case marks a marker where the individual's genotype is (partly) missing.
            if h1[j].islower() or h2[j].islower() or h1[j] == h2[j]:
                continue
            if t1[j] == t2[j]:
                raise Failure("%s: individual %s is heterozygous at marker %d, the simulation is not" %
                              (phased_path, row["individual"], j))
            notes.append(h1[j] == t1[j])
        switches += sum(1 for a, b in zip(notes, notes[1:]) if a != b)
        pairs += max(0, len(notes) - 1)
    return switches / pairs if pairs else float("nan")


# -- the table ----------------------------------------------------------------------------------

def fmt(x, digits=3):
    if x is None or (isinstance(x, float) and math.isnan(x)):
        return "NA"
    return "%.*g" % (digits, x)


def run_stages(bench, pilots, runs, guarded, jobs):
    """The pilots, then the runs, `jobs` at a time; stops at the first stage with a failure, and
    on a signal stops every run at once."""
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        try:
            for stage in ([(bench.pilot, p) for p in pilots], [(bench.run, r) for r in runs]):
                futures = [pool.submit(guarded, fn, *xs) for fn, xs in stage]
                errors = []
                for f in futures:
                    try:
                        f.result()
                    except Failure as e:
                        if str(e) != "stopped":
                            errors.append(str(e))
                if errors:
                    raise Failure("\n".join(errors))
        except BaseException:
            bench.stop_all()
            raise


def load_runs(bench, builds, scenarios):
    """The CPU seconds, sweeps, burn-in and thin of runs made before, from their .bench files."""
    for b in builds:
        for s in scenarios:
            for seed in bench.seeds():
                path = os.path.join(bench.args.out, s, b["name"], "seed%d.bench" % seed)
                try:
                    with open(path) as f:
                        record = dict(line.rstrip("\n").split("\t", 1) for line in f)
                except OSError as e:
                    raise Failure("no finished run to tabulate: %s (%s)" % (path, e.strerror))
                b["cpu"][(s, seed)] = float(record["cpu_seconds"])
                b["sweeps"][(s, seed)] = int(record["last_sweep"])
                b["burnin"][s] = int(record["burnin"])
                b["thin"][s] = int(record["thin"])
                b["opts"] = record["options"].split()


def run_all(bench, builds, scenarios):
    a = bench.args
    for s in scenarios:
        os.makedirs(os.path.join(a.out, s), exist_ok=True)
        shutil.copy(os.path.join(a.scenarios_dir, s + ".txt"), os.path.join(a.out, s, s + ".txt"))
        for b in builds:
            d = os.path.join(a.out, s, b["name"])
            shutil.rmtree(d, ignore_errors=True)
            os.makedirs(d)
    pilots = [] if a.burnin else [(b, s) for s in scenarios for b in builds]
    runs = [(b, s, seed) for s in scenarios for b in builds for seed in bench.seeds()]
    bench.total = len(pilots) + len(runs)
    per_run = a.budget * (1 + a.burnin_share * len(pilots) / len(runs))
    print("Convergence benchmark: %d scenarios x %d builds x %d seeds at %g CPU s per run, %d at a time; "
          "about %.1f CPU minutes in all (pilots included)" %
          (len(scenarios), len(builds), a.seeds, a.budget, a.jobs, per_run * len(runs) / 60), flush=True)
    for b in builds:
        print("  %s: %s, options: %s" % (b["name"], b["label"], " ".join(b["opts"]) or "(none)"), flush=True)
    print("  files under %s" % a.out, flush=True)
    start = time.time()

    def guarded(fn, *xs):
        try:
            fn(*xs)
        except BaseException:
            bench.stop_all()
            raise

    if a.burnin:
        # Burn-in (and thin) given: no pilots.
        for b in builds:
            for s in scenarios:
                b["burnin"][s] = a.burnin
                b["thin"][s] = a.thin or max(1, int(round(a.burnin * (1 - a.burnin_share) / a.burnin_share /
                                                          a.samples)))
    run_stages(bench, pilots, runs, guarded, a.jobs)
    return time.time() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--scenarios-dir", required=True)
    ap.add_argument("--scenarios", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--summary", required=True)
    ap.add_argument("--build", nargs=4, action="append", metavar=("NAME", "BIN", "LABEL", "OPTS"), required=True)
    ap.add_argument("--budget", type=float, required=True)
    ap.add_argument("--seeds", type=int, required=True)
    ap.add_argument("--first-seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, required=True)
    ap.add_argument("--burnin-share", type=float, required=True)
    ap.add_argument("--burnin", type=int, default=0)
    ap.add_argument("--thin", type=int, default=0)
    ap.add_argument("--samples", type=int, required=True)
    ap.add_argument("--table-only", action="store_true")
    a = ap.parse_args()

    scenarios = a.scenarios.split(",")
    builds = []
    for name, binary, label, opts in a.build:
        builds.append({"name": name, "bin": binary, "label": label, "opts": opts.split(), "burnin": {}, "thin": {},
                       "cpu": {}, "sweeps": {}})
    truths = {}
    for s in scenarios:
        src = os.path.join(a.scenarios_dir, s + ".txt")
        if not os.path.exists(src):
            raise Failure("no scenario %s (%s)" % (s, src))
        truths[s] = read_truth(os.path.join(a.scenarios_dir, s + ".truth.tsv"))
    bench = Bench(a)
    if a.table_only:
        load_runs(bench, builds, scenarios)
        wall = None
    else:
        wall = run_all(bench, builds, scenarios)

    print()
    print("ESS per CPU second: bulk ESS of the seeds pooled (tessal-summary) over the CPU seconds of all their")
    print("runs, burn-in included. map ratio: posterior mean map length over the simulated one. hotspot")
    print("coverage: for each simulated hotspot, the fraction of samples with a hotspot over the gaps it lies")
    print("in. switch error: of the most probable phase, over heterozygous typed markers. backg: mean")
    print("background rate; hotsp: hotspot count; logL: log-likelihood. 2 s.e.: x/ F, F = exp(2 standard")
    print("errors) of the log of a ratio, by the jackknife over the seeds: a ratio between 1/F and F is")
    print("not resolved from 1.")
    results, variances = {}, {}

    def spread(var):
        return "x/ %s" % fmt(math.exp(2 * math.sqrt(var)), 3) if math.isfinite(var) else "NA"

    for s in scenarios:
        t = truths[s]
        head = "== %s: %d markers, map length %.4g" % (s, t["markers"], t["map_length"])
        for h in t["hotspots"]:
            gaps = "gap %d" % h["gaps"][0] if h["gaps"][0] == h["gaps"][1] else "gaps %d-%d" % h["gaps"]
            head += "; hotspot %d-%d (x%g) over %s (%d-%d bp)" % (
                h["from"], h["to"], h["rate"] / 200, gaps, h["left"], h["right"])
        print(head)
        print("%-7s %7s %7s %5s %8s | %-31s | %-31s | %6s %-13s %6s" % (
            "", "", "burn-in", "", "", "ESS per CPU second", "R-hat across the seeds", "map", "hotspot", "switch"))
        print("%-7s %7s %7s %5s %8s | %7s %7s %7s %7s | %7s %7s %7s %7s | %6s %-13s %6s" % (
            "build", "CPU s", "sweeps", "thin", "samples", "map", "backg", "hotsp", "logL", "map", "backg", "hotsp",
            "logL", "ratio", "coverage", "error"))
        for b in builds:
            out = bench.summarise(b, s)
            summary = {r["quantity"]: r for r in read_tsv(out + ".summary.tsv")}
            cpu = sum(b["cpu"][(s, seed)] for seed in bench.seeds())
            samples = sum(b["sweeps"][(s, seed)] // b["thin"][s] - b["burnin"][s] // b["thin"][s] for seed in bench.seeds())
            ess = {q: number(summary[q]["ess"]) / cpu for q in QUANTITIES}
            rhat = {q: number(summary[q]["rhat"]) for q in QUANTITIES}
            ratio = number(summary["map_length"]["mean"]) / t["map_length"]
            prefixes = [os.path.join(a.out, s, b["name"], "seed%d" % seed) for seed in bench.seeds()]
            cov = [coverage(prefixes, h) for h in t["hotspots"]]
            sw = switch_error(out + ".phased.tsv", t) if t["phase"] else None
            results[(s, b["name"])] = ess
            if len(builds) == 2:
                variances[(s, b["name"])] = bench.jackknife_variances(b, s)
            print("%-7s %7.0f %7d %5d %8d | %s | %s | %6s %-13s %6s" % (
                b["name"], cpu, b["burnin"][s], b["thin"][s], samples,
                " ".join("%7s" % fmt(ess[q], 3) for q in QUANTITIES),
                " ".join("%7s" % fmt(rhat[q], 3) for q in QUANTITIES), fmt(ratio, 3),
                " ".join(fmt(c, 2) for c in cov) or "-", "-" if sw is None else fmt(sw, 3)))
        if len(builds) == 2:
            o, n = builds[0]["name"], builds[1]["name"]
            print("%-7s %7s %7s %5s %8s | %s |" % ("%s/%s" % (n, o), "", "", "", "", " ".join(
                "%7s" % fmt(results[(s, n)][q] / results[(s, o)][q], 3) for q in QUANTITIES)))
            print("%-7s %7s %7s %5s %8s | %s |" % ("2 s.e.", "", "", "", "", " ".join(
                "%7s" % spread(variances[(s, n)][q] + variances[(s, o)][q]).replace("x/ ", "x/") for q in QUANTITIES)))
    if len(builds) == 2:
        o, n = builds[0]["name"], builds[1]["name"]
        print("== geometric mean over the scenarios of the ESS-per-CPU-second ratios %s/%s" % (n, o))
        for q in QUANTITIES:
            ratios = [results[(s, n)][q] / results[(s, o)][q] for s in scenarios]
            finite = [(s, r) for s, r in zip(scenarios, ratios) if r > 0 and math.isfinite(r)]
            kept, good = [s for s, _ in finite], [r for _, r in finite]
            note = "" if len(good) == len(ratios) else " (over %d of %d scenarios; the others NA)" % (
                len(good), len(ratios))
            gm = math.exp(sum(math.log(r) for r in good) / len(good)) if good else float("nan")
            var = sum(variances[(s, n)][q] + variances[(s, o)][q] for s in kept) / len(kept) ** 2 if kept else \
                float("nan")
            print("  %-22s %-6s %s%s" % (q, fmt(gm, 3), spread(var) + " (2 standard errors)" if math.isfinite(var)
                                          else "", note))
    if wall is not None:
        print("Wall time %.0f s" % wall)
    print("Files under %s" % a.out)


if __name__ == "__main__":
    for sig in (signal.SIGINT, signal.SIGTERM):
        if signal.getsignal(sig) != signal.SIG_IGN:
            signal.signal(sig, on_signal)
    try:
        main()
    except Failure as e:
        print("convergence: %s" % e, file=sys.stderr)
        sys.exit(1)
    except Interrupted as e:
        print("convergence: stopped by %s; the runs under way were stopped too" % e, file=sys.stderr)
        sys.exit(130)
