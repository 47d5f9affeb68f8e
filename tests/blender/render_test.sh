#!/usr/bin/env bash
# Blender imports a small node's PLY with its radius, renders it with Cycles,
# and the picture shows spheres: neither blank nor filled by spheres drawn
# at the wrong scale. Exit 77 (skipped) where Blender is not installed.
# Usage: render_test.sh KXRUN RENDER_SCRIPT COVERAGE_SCRIPT WORKDIR
set -euo pipefail
kxrun=$1 script=$2 coverage=$3 work=$4
if ! command -v blender >/dev/null 2>&1; then
  echo "SKIP: blender is not installed (Debian package blender)"
  exit 77
fi
mkdir -p "$work"
ply=$work/node.ply png=$work/node.png
rm -f "$ply" "$png"
"$kxrun" -q mandelbulb gridsize=40 -o "$ply"
expected=$(grep -a -m1 '^element vertex ' "$ply" | cut -d' ' -f3)

log=$(blender -b --python-exit-code 1 --python "$script" -- "$ply" "$png" --size 128 --samples 4 2>&1) || {
  echo "$log"
  echo "FAIL: blender exited with an error"
  exit 1
}
imported=$(sed -n 's/^imported \([0-9]*\) points$/\1/p' <<<"$log")
if [[ "$imported" != "$expected" ]]; then
  echo "$log"
  echo "FAIL: imported '${imported}' points, the PLY holds $expected"
  exit 1
fi
[[ -s "$png" ]] || { echo "FAIL: no picture at $png"; exit 1; }
fraction=$(/usr/bin/python3 "$coverage" "$png")
echo "imported $imported points; $fraction of the picture covered"
# The default node at this size covers about a fifth of the frame.
if ! awk -v f="$fraction" 'BEGIN { exit !(f > 0.05 && f < 0.6) }'; then
  echo "FAIL: $fraction of the picture differs from the background (expected 0.05 to 0.6)"
  exit 1
fi
