#!/usr/bin/env python3
"""Snakemake's cluster-status command for SLURM: prints running, success or failed for the job
id that `sbatch --parsable` printed (ID or ID;CLUSTER).

sacct knows finished jobs; squeue, asked when sacct has nothing (accounting off or not yet
updated), knows queued, running and recently ended ones.

`failed` makes Snakemake submit the job again, and the new attempt clears the window's folder,
so it is said only when SLURM says so: the job ended in a failed state, or neither sacct nor
squeue has known it for UNKNOWN_LIMIT queries in a row (a job lost for good). A scheduler that
cannot be asked (a command that fails or takes longer than the time-out) says nothing about the
job, which then stays `running`. The count of unknowing answers is kept per job in a small file
under TESSAL_SLURM_STATUS_DIR (default .snakemake/tessal-slurm-status in the folder Snakemake
runs in); TESSAL_SLURM_TIMEOUT sets the time-out in seconds (default 60).
"""
import os
import signal
import subprocess
import sys

RUNNING = {"PENDING", "CONFIGURING", "COMPLETING", "RUNNING", "SUSPENDED", "REQUEUED", "RESIZING",
           "PREEMPTED", "SIGNALING", "STAGE_OUT", "REQUEUE_FED", "REQUEUE_HOLD", "RESV_DEL_HOLD", "STOPPED"}
SUCCESS = {"COMPLETED"}
UNKNOWN_LIMIT = 5


class Unreachable(Exception):
    """The scheduler could not be asked."""


def ask(command, unknown_job_errors=()):
    """The command's output; "" when it failed only because the job is unknown to it."""
    timeout = float(os.environ.get("TESSAL_SLURM_TIMEOUT", "60"))
    try:
        # In a session of its own, so that a hung command is ended with whatever it started.
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                   start_new_session=True)
    except OSError as e:
        raise Unreachable(str(e))
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        raise Unreachable("%s gave no answer within %g s" % (command[0], timeout))
    if process.returncode != 0:
        if any(text in stderr for text in unknown_job_errors):
            return ""
        raise Unreachable(stderr.strip() or "exit status %d" % process.returncode)
    return stdout


def classify(state):
    state = state.split()[0].rstrip("+") if state.strip() else ""
    if state in SUCCESS:
        return "success"
    if state in RUNNING:
        return "running"
    return "failed" if state else None


def scheduler_verdict(job, cluster_args):
    """success, running or failed as SLURM reports it; None when neither command knows the job."""
    # The allocation's own line (ID, not ID.batch or ID.extern) carries the job's state.
    lines = ask(["sacct", "-j", job, "--format", "JobID,State", "--noheader", "--parsable2"] + cluster_args)
    for line in lines.splitlines():
        fields = line.split("|")
        if len(fields) >= 2 and fields[0] == job:
            verdict = classify(fields[1])
            if verdict:
                return verdict
    # squeue fails with this message for a job it no longer (or never) knew.
    state = ask(["squeue", "-j", job, "--states=all", "-h", "-o", "%T"] + cluster_args,
                unknown_job_errors=("Invalid job id",)).strip()
    return classify(state)


def count_file(jobid):
    folder = os.environ.get("TESSAL_SLURM_STATUS_DIR", os.path.join(".snakemake", "tessal-slurm-status"))
    return os.path.join(folder, "".join(c if c.isalnum() or c in "-_." else "_" for c in jobid))


def unknown_count(path):
    try:
        with open(path, encoding="utf-8") as f:
            return int(f.read().strip() or 0)
    except (OSError, ValueError):
        return 0


def status(jobid):
    job, _, cluster = jobid.partition(";")
    cluster_args = ["--clusters", cluster] if cluster else []
    path = count_file(jobid)
    try:
        verdict = scheduler_verdict(job, cluster_args)
    except Unreachable as e:
        print("status.py: SLURM could not be asked about job %s (%s): taken as running" % (jobid, e), file=sys.stderr)
        return "running"
    if verdict is not None:
        if os.path.exists(path):
            os.unlink(path)
        return verdict
    count = unknown_count(path) + 1
    if count >= UNKNOWN_LIMIT:
        if os.path.exists(path):
            os.unlink(path)
        return "failed"
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    partial = path + ".partial"
    with open(partial, "w", encoding="utf-8") as f:
        f.write("%d\n" % count)
    os.replace(partial, path)
    return "running"


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: status.py JOBID")
    print(status(sys.argv[1]))
