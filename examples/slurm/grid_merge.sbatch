#!/bin/bash
# Joins the part files grid_part.sbatch wrote into the one file the whole
# run writes; submit it with --dependency=afterok:JOBID of the part array.
# The merge checks that the parts are those of one run, each once, none
# missing or cut short, and fails naming the part otherwise.
#
#   sbatch --dependency=afterok:$jid grid_merge.sbatch bulb.ply
#
# KXRUN and PARTS as for grid_part.sbatch.
#SBATCH --job-name=kxrun-merge
#SBATCH --cpus-per-task=8
#SBATCH --output=kxrun-merge.%j.log
set -euo pipefail
kxrun=${KXRUN:-kxrun}
parts=${PARTS:-parts}
if [[ $# -ne 1 ]]; then
  echo "grid_merge.sbatch: expected the merged file's name (FILE.ply)" >&2
  exit 2
fi
shopt -s nullglob
files=("$parts"/part.*.ply)
if ((${#files[@]} == 0)); then
  echo "grid_merge.sbatch: no part files in $parts" >&2
  exit 2
fi
exec "$kxrun" --merge "${files[@]}" -o "$1"
