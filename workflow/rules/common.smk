# The configuration, checked against the schema and for what a schema cannot say, and the
# names and paths every rule shares.
import os
import re
import shutil
import sys

from snakemake.exceptions import WorkflowError
from snakemake.utils import min_version, validate

min_version("7.21")

sys.path.insert(0, os.path.join(workflow.basedir, "scripts"))
import tessal_windows as tw  # noqa: E402


def _as_list(value):
    # --config gives a single name as a number or a string, and several as "a,b" or [a,b].
    if value is None or isinstance(value, list):
        return value if value is None else [str(v) for v in value]
    return [v for v in str(value).split(",") if v]


# config/config.yaml holds defaults only: the data to map must be named by the user.
_absent = [key for key in ("vcf", "chromosomes") if config.get(key) in (None, "", [])]
if _absent:
    raise WorkflowError(
        "the configuration names no %s: give %s in your configuration file (--configfile FILE) or on the "
        "command line (--config %s); config/example.yaml maps the bundled example"
        % (" and no ".join(_absent), " and ".join(_absent),
           " ".join({"vcf": "vcf=cohort.bcf", "chromosomes": "chromosomes=[chr21,chr22]"}[k] for k in _absent)))

for _key in ("chromosomes", "samples"):
    if _key in config:
        config[_key] = _as_list(config[_key])
validate(config, "../schemas/config.schema.yaml")

if config["overlap_snps"] >= config["window_snps"]:
    raise WorkflowError("overlap_snps (%d) must be smaller than window_snps (%d)"
                        % (config["overlap_snps"], config["window_snps"]))
try:
    OPTIONS = tw.option_tokens(config["tessal_options"])
except ValueError as e:
    raise WorkflowError("tessal_options cannot be split into arguments: %s" % e)
if tw.refused_options(OPTIONS):
    raise WorkflowError("tessal_options must not hold %s: the workflow sets it for every window"
                        % ", ".join(tw.refused_options(OPTIONS)))

OUTDIR = os.path.normpath(config["outdir"])
VCF = config["vcf"]
CHROMOSOMES = config["chromosomes"]
NE = config["ne"]
CHAINS = tw.chain_count(OPTIONS)
SAMPLES_FILE = f"{OUTDIR}/samples.txt"
# With ne, every stitched chromosome's map also goes out as HapMap, PLINK .map, bedGraph and BED.
EXPORTS = ({suffix.strip(".").replace(".", "_"): f"{OUTDIR}/{{chrom}}{suffix}" for suffix in tw.EXPORT_SUFFIXES}
           if NE is not None else {})
PLAN = f"{OUTDIR}/{{chrom}}/plan.tsv"
# Every window's Tessal prefix; Tessal writes under the .partial folder and its files are moved
# here when it has finished (scripts/run_tessal.py).
WINDOW = f"{OUTDIR}/{{chrom}}/{{win}}/window"
LOGS = f"{OUTDIR}/logs"


def program(name):
    if config["bin_dir"]:
        return os.path.join(os.path.abspath(config["bin_dir"]), name)
    return shutil.which(name) or name


TESSAL = program("Tessal")
TESSAL_SUMMARY = program("tessal-summary")
BCFTOOLS = shutil.which("bcftools") or "bcftools"

wildcard_constraints:
    chrom="|".join(re.escape(c) for c in CHROMOSOMES),
    win=r"w\d+",


def variant_inputs(wildcards):
    """The VCF, and the samples file when samples are chosen."""
    inputs = {"vcf": VCF}
    if config["samples"]:
        inputs["samples"] = SAMPLES_FILE
    return inputs


def window_path(wildcards, suffix=""):
    return WINDOW.format(chrom=wildcards.chrom, win=wildcards.win) + suffix


def plan_of(wildcards):
    """The plan of a chromosome, once its checkpoint has run."""
    return checkpoints.split_windows.get(chrom=wildcards.chrom).output.plan


def plan_row(plan, win):
    for row in tw.read_plan(plan):
        if row["window"] == win:
            return row
    raise WorkflowError("%s has no window %s" % (plan, win))


def window_files(suffix):
    """An input function: the file of every window of the chromosome that ends in `suffix`."""

    def files(wildcards):
        return [WINDOW.format(chrom=wildcards.chrom, win=row["window"]) + suffix
                for row in tw.read_plan(plan_of(wildcards))]

    return files
