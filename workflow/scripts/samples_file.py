"""The kept samples, one name a line, for bcftools (-S) and Tessal (-samples-file): a file
rather than a list on the command line, which a large cohort would overflow."""
from tessal_windows import write_atomically


def main(sm):
    write_atomically(sm.output[0], lambda f: f.write("".join(name + "\n" for name in sm.params.samples)))
    with open(sm.log[0], "w", encoding="utf-8") as log:
        log.write("%d samples\n" % len(sm.params.samples))


main(snakemake)  # noqa: F821
