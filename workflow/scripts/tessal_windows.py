"""Windows over a chromosome for Tessal, and the stitching of their results into one map.

Shared by the workflow's scripts and by its tests. Nothing here runs a program: the callers
hand in the lines that bcftools printed and the tables that tessal-summary wrote.

Windows are counted in the SNPs Tessal keeps, so that every window holds the same amount of
data whatever the marker density. Neighbouring windows overlap, and each gap between markers
is taken from the window whose centre (counted in markers) is nearest, so that the estimates
near a window's edges, where the data stop, are never used.
"""
import hashlib
import math
import os
import shlex
import tempfile

# Options the workflow sets itself for every window; giving them in tessal_options would
# contradict the window's own region, prefix, seed, samples, threads or checkpoints.
RESERVED_OPTIONS = ("-region", "-prefix", "-seed", "-samples", "-samples-file", "-threads", "-checkpoint",
                    "-resume")
DEFAULT_CHAINS = 5
# tessal-summary's own thresholds for a scalar that has not converged.
LOW_ESS = 200.0
HIGH_RHAT = 1.01
# Every output file of a finished Tessal run on VCF input, as suffixes of its prefix; genotype
# data add .hap.
TESSAL_SUFFIXES = (".log", ".input.txt", ".rho", ".rhoBackg", ".rec", ".hotsp", ".monitor")
SUMMARY_SUFFIXES = (".map.tsv", ".hotspots.tsv", ".summary.tsv", ".trace.tsv")


# ---------------------------------------------------------------------------------------------
# The SNPs Tessal keeps


def _symbolic(allele):
    return allele.startswith("<") or allele == "*" or "[" in allele or "]" in allele


def site_kept(ref, alt, genotypes):
    """Whether Tessal keeps a record for its alleles and calls (the position is judged apart).

    `genotypes` is the text bcftools prints for the kept samples' GT fields (`[\\t%GT]`). Tessal
    keeps bi-allelic SNPs whose REF and ALT are A, C, G or T in either case, and only when the
    kept samples' non-missing calls show both alleles.
    """
    if alt == "." or "," in alt:
        return False
    if _symbolic(alt) or len(ref) != 1 or len(alt) != 1:
        return False
    r, a = ref.upper(), alt.upper()
    if r not in "ACGT" or a not in "ACGT" or r == a:
        return False
    # A bi-allelic call holds only 0, 1, '.', separators and tabs, so both digits appear
    # exactly when both alleles were called.
    return "0" in genotypes and "1" in genotypes


def kept_positions(lines):
    """The positions Tessal keeps from `bcftools query -f '%POS\\t%REF\\t%ALT[\\t%GT]\\n'` lines of
    one chromosome: the first kept record at each position, in file order."""
    kept = []
    for line in lines:
        fields = line.rstrip("\n").split("\t", 3)
        if len(fields) < 3:
            continue
        position = int(fields[0])
        if kept and position == kept[-1]:
            continue
        if kept and position < kept[-1]:
            raise ValueError("the records are not sorted: %d comes after %d" % (position, kept[-1]))
        if site_kept(fields[1], fields[2], fields[3] if len(fields) > 3 else ""):
            kept.append(position)
    return kept


def _listing(names, limit=20):
    shown = ", ".join(names[:limit])
    return shown + (", ... (%d in all)" % len(names) if len(names) > limit else "")


def name_faults(vcf, chromosome, samples, header_samples, header_contigs):
    """What is wrong with the names asked for, as messages: samples the VCF's header lacks, and a
    chromosome its header does not declare (judged only when it declares contigs)."""
    faults = []
    missing = [s for s in samples or [] if s not in set(header_samples)]
    if missing:
        faults.append("%s %s of 'samples' %s not in %s, whose samples are: %s"
                      % ("sample" if len(missing) == 1 else "samples", _listing(missing),
                         "is" if len(missing) == 1 else "are", vcf, _listing(list(header_samples))))
    if header_contigs and chromosome not in set(header_contigs):
        faults.append("chromosome %s is not in %s, whose contigs are: %s"
                      % (chromosome, vcf, _listing(list(header_contigs))))
    return faults


def header_contigs(header_text):
    """The contig IDs that ##contig lines of a VCF header declare, in order."""
    contigs = []
    for line in header_text.splitlines():
        if line.startswith("##contig=<"):
            for field in line[len("##contig=<"):].rstrip(">").split(","):
                if field.startswith("ID="):
                    contigs.append(field[3:])
    return contigs


# ---------------------------------------------------------------------------------------------
# Windows, cuts and seeds


def split_windows(snps, window_snps, overlap_snps):
    """Windows over `snps` markers as (first, last) marker indices, both included.

    Every window holds `window_snps` markers (a chromosome with no more is one window) and
    neighbouring windows share at least `overlap_snps` of them. The starts are spread evenly, so
    the extra overlap that the chromosome's length leaves over is shared out instead of piling up
    in a short last window.
    """
    if snps < 2:
        raise ValueError("%d SNPs kept; Tessal needs at least 2" % snps)
    if window_snps < 2 or not 1 <= overlap_snps < window_snps:
        raise ValueError("window_snps must be at least 2 and overlap_snps from 1 to window_snps - 1")
    if snps <= window_snps:
        return [(0, snps - 1)]
    step = window_snps - overlap_snps
    count = 1 + -(-(snps - window_snps) // step)
    span = snps - window_snps
    starts = [(2 * k * span + count - 1) // (2 * (count - 1)) for k in range(count)]
    return [(s, s + window_snps - 1) for s in starts]


def kept_parts(windows):
    """The markers (first, last) of every window whose gaps the stitched map takes.

    Between neighbours the cut is the middle marker of their overlap. When the overlap holds an
    even number of markers the middle falls inside a gap, which then goes to the right-hand
    window. Either way each gap lies in exactly one kept part, the one of the window whose centre
    is nearest to it in markers.
    """
    cuts = [(windows[k][0] + windows[k + 1][0] + (windows[k][1] - windows[k][0])) // 2
            for k in range(len(windows) - 1)]
    edges = [windows[0][0]] + cuts + [windows[-1][1]]
    return [(edges[k], edges[k + 1]) for k in range(len(windows))]


def window_name(index):
    return "w%05d" % index


def window_seed(seed, chromosome, index):
    """Tessal's seed for one window: a hash of the workflow's seed, the chromosome and the
    window's index, so that reruns repeat themselves and no two windows share a stream. 63 bits,
    which any reader of the number takes as positive."""
    text = "%s\t%s\t%d" % (seed, chromosome, index)
    return int.from_bytes(hashlib.sha256(text.encode("utf-8")).digest()[:8], "big") >> 1


def plan_rows(chromosome, positions, window_snps, overlap_snps, seed):
    """The plan of one chromosome: one dict per window, with the columns of PLAN_COLUMNS."""
    windows = split_windows(len(positions), window_snps, overlap_snps)
    rows = []
    for k, ((first, last), (kept_first, kept_last)) in enumerate(zip(windows, kept_parts(windows))):
        rows.append({
            "chromosome": chromosome,
            "window": window_name(k),
            "region": "%s:%d-%d" % (chromosome, positions[first], positions[last]),
            "first_snp": first,
            "last_snp": last,
            "snps": last - first + 1,
            "first_bp": positions[first],
            "last_bp": positions[last],
            "kept_first_snp": kept_first,
            "kept_last_snp": kept_last,
            "kept_from_bp": positions[kept_first],
            "kept_to_bp": positions[kept_last],
            "seed": window_seed(seed, chromosome, k),
        })
    return rows


PLAN_COLUMNS = ["chromosome", "window", "region", "first_snp", "last_snp", "snps", "first_bp", "last_bp",
                "kept_first_snp", "kept_last_snp", "kept_from_bp", "kept_to_bp", "seed"]
PLAN_INTEGERS = set(PLAN_COLUMNS) - {"chromosome", "window", "region"}


def read_plan(path):
    _, _, rows = read_table(path)
    for row in rows:
        for key in PLAN_INTEGERS:
            row[key] = int(row[key])
    return rows


# ---------------------------------------------------------------------------------------------
# Tessal's options


def option_tokens(text):
    return shlex.split(text or "")


def chain_count(tokens):
    """Tessal's number of coupled chains for these options: the last -nChains wins, as in Tessal;
    a value Tessal would refuse leaves the default, and Tessal then says what is wrong."""
    chains = DEFAULT_CHAINS
    for name, value in zip(tokens, tokens[1:]):
        if name == "-nChains":
            try:
                chains = int(value)
            except ValueError:
                chains = DEFAULT_CHAINS
    return max(chains, 1)


def refused_options(tokens):
    """The options of `tokens` that the workflow sets for every window itself."""
    return [t for t in tokens if t in RESERVED_OPTIONS]


def window_command(tessal, vcf, region, work, seed, threads, samples_file, options, checkpoint_every):
    """Tessal's command line for one window, writing under the prefix `work`."""
    command = [tessal, vcf, "-region", region, "-prefix", work, "-seed", str(seed), "-threads", str(threads)]
    if samples_file:
        command += ["-samples-file", samples_file]
    command += list(options)
    if checkpoint_every:
        command += ["-checkpoint", str(checkpoint_every)]
    return command


def resumable(work, command):
    """Whether an earlier attempt of this very command left a checkpoint under `work` to go on
    from. The command is kept beside the checkpoint (work + ".command"): a window whose options,
    data or seed changed since starts afresh instead of having Tessal refuse its checkpoint."""
    try:
        with open(work + ".command", encoding="utf-8") as f:
            kept = f.read()
    except OSError:
        return False
    return kept == _command_stamp(command) and os.path.exists(work + ".ckpt")


def keep_command(work, command):
    with open(work + ".command", "w", encoding="utf-8") as f:
        f.write(_command_stamp(command))


def _command_stamp(command):
    """The command without its thread count, which changes nothing Tessal writes."""
    kept = []
    skip = False
    for token in command:
        if skip:
            skip = False
        elif token == "-threads":
            skip = True
        else:
            kept.append(token)
    return "\0".join(kept)


# ---------------------------------------------------------------------------------------------
# Tables


def read_table(path):
    """A tab-separated table as tessal-summary writes it: '#' comment lines, a header, rows.
    Returns (comments, columns, rows as dicts)."""
    comments, columns, rows = [], None, []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("#"):
                comments.append(line[1:].strip())
            elif columns is None:
                columns = line.split("\t")
            elif line:
                values = line.split("\t")
                if len(values) != len(columns):
                    raise ValueError("%s: a row has %d fields for %d columns" % (path, len(values), len(columns)))
                rows.append(dict(zip(columns, values)))
    if columns is None:
        raise ValueError("%s has no header line" % path)
    return comments, columns, rows


def write_atomically(path, write):
    """Calls write(file) on a temporary file beside `path`, then renames it into place, so that
    `path` exists only when complete."""
    folder = os.path.dirname(path) or "."
    fd, tmp = tempfile.mkstemp(prefix=".%s." % os.path.basename(path), dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            write(f)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def write_table(path, comments, columns, rows):
    def write(f):
        for c in comments:
            f.write("# %s\n" % c)
        f.write("\t".join(columns) + "\n")
        for row in rows:
            f.write("\t".join(str(row[c]) for c in columns) + "\n")

    write_atomically(path, write)


# ---------------------------------------------------------------------------------------------
# Stitching


class StitchError(Exception):
    pass


def stitch_map(plan, window_maps, ne):
    """One map of the chromosome from the windows' map tables (tessal-summary's map.tsv rows, in
    the order of `plan`). Each window gives the gaps of its kept part, checked to be the markers
    the plan counted. Returns the stitched rows as dicts."""
    rho_stats = ["rho_per_bp_mean", "rho_per_bp_median", "rho_per_bp_q025", "rho_per_bp_q975"]
    cm_stats = ["cM_per_Mb_mean", "cM_per_Mb_median", "cM_per_Mb_q025", "cM_per_Mb_q975"]
    rows = []
    cumulative_rho = 0.0
    cumulative_cm = 0.0
    for window, gaps in zip(plan, window_maps):
        name = "window %s of %s" % (window["window"], window["chromosome"])
        markers = [int(g["left_bp"]) for g in gaps] + ([int(gaps[-1]["right_bp"])] if gaps else [])
        if len(markers) != window["snps"] or markers[0] != window["first_bp"] or markers[-1] != window["last_bp"]:
            raise StitchError(
                "%s: Tessal kept %d markers from %s to %s, the plan counted %d from %d to %d"
                % (name, len(markers), markers[0] if markers else "-", markers[-1] if markers else "-",
                   window["snps"], window["first_bp"], window["last_bp"]))
        if ne is not None and gaps and "cM_per_Mb_mean" not in gaps[0]:
            raise StitchError("%s: its map has no cM/Mb columns although ne is set" % name)
        for gap in gaps:
            left, right = int(gap["left_bp"]), int(gap["right_bp"])
            if left < window["kept_from_bp"] or right > window["kept_to_bp"]:
                continue
            if rows and rows[-1]["end"] != left:
                raise StitchError("%s: the map jumps from %d to %d" % (name, rows[-1]["end"], left))
            length = right - left
            cumulative_rho += float(gap["rho_per_bp_mean"]) * length
            row = {"chromosome": window["chromosome"], "start": left, "end": right, "window": window["window"]}
            for s in rho_stats:
                row[s] = gap[s]
            if ne is not None:
                for s in cm_stats:
                    row[s] = gap[s]
            row["hotspot_probability"] = gap["hotspot_probability"]
            row["cumulative_rho"] = "%.9g" % cumulative_rho
            if ne is not None:
                cumulative_cm += float(gap["cM_per_Mb_mean"]) * length * 1e-6
                row["cumulative_cM"] = "%.9g" % cumulative_cm
            rows.append(row)
        if not rows or rows[-1]["end"] != window["kept_to_bp"]:
            raise StitchError("%s: its map does not reach its kept part's end at %d" % (name, window["kept_to_bp"]))
    return rows


def map_columns(ne):
    columns = ["chromosome", "start", "end", "window",
               "rho_per_bp_mean", "rho_per_bp_median", "rho_per_bp_q025", "rho_per_bp_q975"]
    if ne is not None:
        columns += ["cM_per_Mb_mean", "cM_per_Mb_median", "cM_per_Mb_q025", "cM_per_Mb_q975"]
    columns += ["hotspot_probability", "cumulative_rho"]
    if ne is not None:
        columns.append("cumulative_cM")
    return columns


def stitch_hotspots(plan, window_hotspots):
    """The hotspots of every window whose mean centre lies in its kept part: from its first
    marker up to, not including, its last, so that a hotspot centred on a cut is listed once. The
    first window's part reaches back and the last one's on without end."""
    rows = []
    for k, (window, hotspots) in enumerate(zip(plan, window_hotspots)):
        low = window["kept_from_bp"] if k > 0 else float("-inf")
        high = window["kept_to_bp"] if k < len(plan) - 1 else float("inf")
        for h in hotspots:
            if low <= float(h["centre_mean"]) < high:
                rows.append(dict(h, chromosome=window["chromosome"], window=window["window"]))
    return rows


# The genetic-map exports of a stitched chromosome, in the layout tessal-summary writes them
# (OUTPREFIX.hapmap.txt, .plink.map, .rate.bedGraph, .hotspots.bed): positions are VCF POS; the
# BED-like files are 0-based and half-open, so the gap from POS a to POS b is [a - 1, b - 1).
EXPORT_SUFFIXES = (".hapmap.txt", ".plink.map", ".rate.bedGraph", ".hotspots.bed")


def _centimorgans(x):
    return "%.8f" % x


def map_exports(chromosome, map_rows, hotspot_rows):
    """The four exports of one chromosome as texts, keyed by suffix, from its stitched map rows
    (with cM_per_Mb_mean) and hotspot rows. Each row's rate is the gap's posterior mean cM/Mb as
    map.tsv prints it, and Map(cM) adds up those rates from 0 at the first marker."""
    hapmap = ["Chromosome\tPosition(bp)\tRate(cM/Mb)\tMap(cM)"]
    plink, bedgraph = [], []
    total = 0.0
    for row in map_rows:
        start, end = int(row["start"]), int(row["end"])
        rate = row["cM_per_Mb_mean"]
        hapmap.append("%s\t%d\t%s\t%s" % (chromosome, start, rate, _centimorgans(total)))
        plink.append("%s\t.\t%s\t%d" % (chromosome, _centimorgans(total), start))
        bedgraph.append("%s\t%d\t%d\t%s" % (chromosome, start - 1, end - 1, rate))
        total += float(rate) * (end - start) * 1e-6
    if map_rows:
        last = int(map_rows[-1]["end"])
        hapmap.append("%s\t%d\t0\t%s" % (chromosome, last, _centimorgans(total)))
        plink.append("%s\t.\t%s\t%d" % (chromosome, _centimorgans(total), last))
    bed = []
    for h in sorted(hotspot_rows, key=lambda h: (float(h["start_bp"]), float(h["end_bp"]))):
        start = max(0, math.floor(float(h["start_bp"])) - 1)
        end = max(start + 1, math.ceil(float(h["end_bp"])) - 1)
        probability = float(h["probability"])
        bed.append("%s\t%d\t%d\tp=%s\t%d" % (chromosome, start, end, h["probability"],
                                                min(1000, max(0, math.floor(1000 * probability + 0.5)))))
    bedgraph.insert(0, 'track type=bedGraph name="%s rate" description="posterior mean crossing-over rate '
                       '(cM/Mb)" visibility=full autoScale=on' % chromosome)
    bed.insert(0, 'track name="%s hotspots" description="hotspot stretches; score = 1000 x posterior '
                  'probability" useScore=1' % chromosome)
    return {suffix: "\n".join(lines) + "\n"
            for suffix, lines in zip(EXPORT_SUFFIXES, (hapmap, plink, bedgraph, bed))}


def window_diagnostics(summary_rows):
    """ESS and R-hat of every scalar of a window's summary.tsv, and the reasons it warns.

    A window warns, as tessal-summary does, for every scalar with an ESS below 200 or an R-hat
    above 1.01. NA (a constant scalar) is no reason, unless every scalar is NA: then the run kept
    too few samples for any diagnostic, which is a reason too."""
    values, reasons = {}, []
    all_na = True
    for row in summary_rows:
        q = row["quantity"]
        values["ess_" + q], values["rhat_" + q] = row["ess"], row["rhat"]
        if row["ess"] != "NA" and float(row["ess"]) < LOW_ESS:
            reasons.append("%s ESS %s" % (q, row["ess"]))
        if row["rhat"] != "NA" and float(row["rhat"]) > HIGH_RHAT:
            reasons.append("%s R-hat %s" % (q, row["rhat"]))
        all_na = all_na and row["ess"] == "NA" and row["rhat"] == "NA"
    if all_na:
        reasons.append("no diagnostics: too few samples kept")
    return values, reasons
