#!/bin/bash
# A frame sequence over an array of tasks: the frames FIRST-LAST are split
# into as many contiguous ranges as the array has tasks, and each task makes
# its range with --frames and --skip-existing, so that a task that is run
# again (a node lost, `scontrol requeue`) makes only the frames it lacks.
#
#   FRAMES=1-240 sbatch --array=1-24 sequence.sbatch mandelbulb power=2@1,12@240 \
#       -o frames/bulb.####.ply --preview frames/bulb.####.png --size 1280x720
#
# The arguments are kxrun's, the same in every task; the output names carry
# the run of # that becomes the frame number. FRAMES is the whole sequence
# (FIRST-LAST, default 1-120); KXRUN names the program (default: kxrun).
#SBATCH --job-name=kxrun-frames
#SBATCH --cpus-per-task=8
#SBATCH --output=kxrun-frames.%A_%a.log
set -euo pipefail
kxrun=${KXRUN:-kxrun}
frames=${FRAMES:-1-120}
if [[ ! "$frames" =~ ^([0-9]+)-([0-9]+)$ ]] || ((BASH_REMATCH[1] > BASH_REMATCH[2])); then
  echo "sequence.sbatch: FRAMES: expected FIRST-LAST with FIRST <= LAST, got '$frames'" >&2
  exit 2
fi
first=$((10#${BASH_REMATCH[1]})) last=$((10#${BASH_REMATCH[2]}))
if [[ -z "${SLURM_ARRAY_TASK_ID:-}" ]]; then
  echo "sequence.sbatch: submit it with --array (one task per range of frames)" >&2
  exit 2
fi
# Task i of n (from 0) takes the frames [first + count*i/n, first + count*(i+1)/n).
count=$((last - first + 1))
tasks=${SLURM_ARRAY_TASK_COUNT:-1}
i=$((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-0}))
from=$((first + count * i / tasks))
to=$((first + count * (i + 1) / tasks - 1))
if ((from > to)); then
  echo "sequence.sbatch: task $SLURM_ARRAY_TASK_ID has no frame (more tasks than frames)"
  exit 0
fi
exec "$kxrun" "$@" --frames "$from-$to" --skip-existing --jobs "${SLURM_CPUS_PER_TASK:-1}"
