#!/usr/bin/env bash
# Runs dornavy-batch over a list of documents as a Slurm job array: each task
# takes its own share of the list (--shard, by a stable hash of each path), so
# no task needs to know of the others. DIR must be a folder every node can
# write to; each task keeps its own manifest there, and a task run again
# (requeued, or the array submitted again) resumes where it stopped.
#
#   sbatch scale/slurm-array.sh LIST DIR [dornavy-batch options...]
#
# Every document is in exactly one share, so the task manifests together make
# the whole run's manifest (one line per document, unless --retry-failed added
# a later line for a document that failed before):
#   cat DIR/manifest-*.jsonl > DIR/manifest.jsonl
#
#SBATCH --job-name=dornavy
#SBATCH --array=0-15
#SBATCH --cpus-per-task=2
#SBATCH --output=dornavy-%A_%a.log
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: sbatch $0 LIST DIR [dornavy-batch options...]" >&2
    exit 2
fi
LIST=$1
DIR=$2
shift 2
BATCH=${DORNAVY_BATCH:-dornavy-batch}
: "${SLURM_ARRAY_TASK_ID:?is not set: submit this script with sbatch}"

mkdir -p "$DIR"
exec "$BATCH" --quiet --jobs "${SLURM_CPUS_PER_TASK:-1}" \
    --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" \
    --manifest "$DIR/manifest-$SLURM_ARRAY_TASK_ID.jsonl" --resume \
    --out "$DIR" --from "$LIST" "$@"
