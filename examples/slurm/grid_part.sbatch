#!/bin/bash
# One huge grid in parts: array task K of N expands the K-th of N shares of
# the node's chunks into $PARTS/part.K.ply. Submit it as an array from 1 to
# N, then the merge as a job that waits for every task (grid_merge.sbatch):
#
#   jid=$(sbatch --parsable --array=1-15 grid_part.sbatch mandelbulb gridsize=3000)
#   sbatch --dependency=afterok:$jid grid_merge.sbatch bulb.ply
#
# The arguments are kxrun's node type and name=value pairs, the same in
# every task. KXRUN names the program (default: kxrun on the PATH), PARTS
# the folder of the part files (default: parts), shared by every node.
#SBATCH --job-name=kxrun-part
#SBATCH --cpus-per-task=8
#SBATCH --output=kxrun-part.%A_%a.log
set -euo pipefail
kxrun=${KXRUN:-kxrun}
parts=${PARTS:-parts}
if [[ -z "${SLURM_ARRAY_TASK_ID:-}" || "${SLURM_ARRAY_TASK_MIN:-}" != 1 ||
      "${SLURM_ARRAY_TASK_MAX:-}" != "${SLURM_ARRAY_TASK_COUNT:-}" ]]; then
  echo "grid_part.sbatch: submit it with --array=1-N (one task per part)" >&2
  exit 2
fi
mkdir -p "$parts"
# Every share uses the cores Slurm gave the task.
exec "$kxrun" "$@" --part "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" \
  --jobs "${SLURM_CPUS_PER_TASK:-1}" -o "$parts/part.$SLURM_ARRAY_TASK_ID.ply"
