# Splitting a chromosome into windows, and running Tessal and tessal-summary on each window.


rule samples_file:
    output:
        SAMPLES_FILE,
    params:
        samples=config["samples"],
    log:
        f"{LOGS}/samples_file.log",
    threads: 1
    resources:
        mem_mb=100,
        runtime=5,
    script:
        "../scripts/samples_file.py"


# The number of windows depends on the data, so the plan is a checkpoint and the windows are
# known once it has run.
checkpoint split_windows:
    input:
        unpack(variant_inputs),
    output:
        plan=PLAN,
    params:
        bcftools=BCFTOOLS,
        window_snps=config["window_snps"],
        overlap_snps=config["overlap_snps"],
        seed=config["seed"],
    log:
        f"{LOGS}/{{chrom}}/split_windows.log",
    threads: 1
    resources:
        mem_mb=2000,
        runtime=120,
    script:
        "../scripts/split_windows.py"


rule tessal_window:
    input:
        unpack(variant_inputs),
        plan=plan_of,
    output:
        multiext(WINDOW, *tw.TESSAL_SUFFIXES),
    params:
        tessal=TESSAL,
        region=lambda wildcards, input: plan_row(input.plan, wildcards.win)["region"],
        seed=lambda wildcards, input: plan_row(input.plan, wildcards.win)["seed"],
        options=OPTIONS,
        # Tessal's -checkpoint for resumable window runs (scripts/run_tessal.py), or None.
        checkpoint_every=config["checkpoint_every"],
        prefix=window_path,
        work_prefix=lambda wildcards: window_path(wildcards, ".partial/window"),
    log:
        f"{LOGS}/{{chrom}}/{{win}}.tessal.log",
    # Tessal advances its coupled chains in parallel, one thread each; Snakemake lowers this to
    # the cores it has.
    threads: CHAINS
    resources:
        mem_mb=config["window_mem_mb"],
        runtime=lambda wildcards, attempt: config["window_runtime"] * attempt,
    script:
        "../scripts/run_tessal.py"


rule summarise_window:
    input:
        multiext(WINDOW, *tw.TESSAL_SUFFIXES),
    output:
        multiext(WINDOW, *tw.SUMMARY_SUFFIXES),
    params:
        summary=TESSAL_SUMMARY,
        ne=NE,
        threshold=config["hotspot_threshold"],
        prefix=window_path,
        out_prefix=window_path,
        work_prefix=lambda wildcards: window_path(wildcards, ".summary.partial/window"),
    log:
        f"{LOGS}/{{chrom}}/{{win}}.summary.log",
    threads: 1
    resources:
        mem_mb=1000,
        runtime=30,
    script:
        "../scripts/summarise_window.py"
