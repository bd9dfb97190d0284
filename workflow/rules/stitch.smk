# One map per chromosome from its windows, the table of all windows, and the pictures.

localrules:
    all,
    samples_file,
    stitch_chromosome,
    window_table,
    plot_map,


rule stitch_chromosome:
    input:
        plan=plan_of,
        maps=window_files(".map.tsv"),
        hotspots=window_files(".hotspots.tsv"),
        summaries=window_files(".summary.tsv"),
    output:
        map=f"{OUTDIR}/{{chrom}}.map.tsv",
        hotspots=f"{OUTDIR}/{{chrom}}.hotspots.tsv",
        windows=f"{OUTDIR}/{{chrom}}/windows.tsv",
        **EXPORTS,
    params:
        ne=NE,
    log:
        f"{LOGS}/{{chrom}}/stitch.log",
    threads: 1
    resources:
        mem_mb=1000,
        runtime=10,
    script:
        "../scripts/stitch.py"


rule window_table:
    input:
        expand(f"{OUTDIR}/{{chrom}}/windows.tsv", chrom=CHROMOSOMES),
    output:
        f"{OUTDIR}/windows.tsv",
    log:
        f"{LOGS}/window_table.log",
    threads: 1
    resources:
        mem_mb=500,
        runtime=5,
    script:
        "../scripts/window_table.py"


rule plot_map:
    input:
        map=f"{OUTDIR}/{{chrom}}.map.tsv",
        hotspots=f"{OUTDIR}/{{chrom}}.hotspots.tsv",
        plan=plan_of,
    output:
        f"{OUTDIR}/{{chrom}}.map.png",
    log:
        f"{LOGS}/{{chrom}}/plot_map.log",
    threads: 1
    resources:
        mem_mb=1000,
        runtime=10,
    script:
        "../scripts/plot_map.py"
