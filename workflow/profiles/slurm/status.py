#!/usr/bin/env python3
"""Snakemake's cluster-status command for SLURM: prints running, success or failed for the job
id that `sbatch --parsable` printed (ID or ID;CLUSTER).

sacct knows finished jobs; squeue, asked when sacct has nothing (accounting off or not yet
updated), knows queued, running and recently ended ones. A job that neither knows is taken as
failed, so that Snakemake tries it again rather than waits for ever.
"""
import subprocess
import sys

RUNNING = {"PENDING", "CONFIGURING", "COMPLETING", "RUNNING", "SUSPENDED", "REQUEUED", "RESIZING",
           "PREEMPTED", "SIGNALING", "STAGE_OUT", "REQUEUE_FED", "REQUEUE_HOLD", "RESV_DEL_HOLD", "STOPPED"}
SUCCESS = {"COMPLETED"}


def ask(command):
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=60, check=True).stdout
    except (OSError, subprocess.SubprocessError):
        return ""


def classify(state):
    state = state.split()[0].rstrip("+") if state.strip() else ""
    if state in SUCCESS:
        return "success"
    if state in RUNNING:
        return "running"
    return "failed" if state else None


def status(jobid):
    job, _, cluster = jobid.partition(";")
    cluster_args = ["--clusters", cluster] if cluster else []
    # The allocation's own line (ID, not ID.batch or ID.extern) carries the job's state.
    lines = ask(["sacct", "-j", job, "--format", "JobID,State", "--noheader", "--parsable2"] + cluster_args)
    for line in lines.splitlines():
        fields = line.split("|")
        if len(fields) >= 2 and fields[0] == job:
            verdict = classify(fields[1])
            if verdict:
                return verdict
    state = ask(["squeue", "-j", job, "--states=all", "-h", "-o", "%T"] + cluster_args).strip()
    return classify(state) or "failed"


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: status.py JOBID")
    print(status(sys.argv[1]))
