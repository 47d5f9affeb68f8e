#!/usr/bin/env bash
# Blender's own glTF importer reads a small node's .glb: the points node
# holds every sphere of the run's PLY, the surface node every triangle of
# its STL, and a render of the surface is neither blank nor all surface.
# Exit 77 (skipped) where Blender is not installed.
# Usage: import_glb_test.sh KXRUN RENDER_SCRIPT COVERAGE_SCRIPT WORKDIR
set -euo pipefail
kxrun=$1 script=$2 coverage=$3 work=$4
if ! command -v blender >/dev/null 2>&1; then
  echo "SKIP: blender is not installed (Debian package blender)"
  exit 77
fi
mkdir -p "$work"
glb=$work/node.glb ply=$work/node.ply stl=$work/node.stl png=$work/node.png
rm -f "$glb" "$ply" "$stl" "$png"
"$kxrun" -q mandelbulb gridsize=60 -o "$glb" -o "$ply" -o "$stl"
points=$(grep -a -m1 '^element vertex ' "$ply" | cut -d' ' -f3)
# A binary STL counts its facets in the four bytes after its 80-byte header.
facets=$(od -An -tu4 -j80 -N4 "$stl" | tr -d ' ')

log=$(blender -b --python-exit-code 1 --python "$script" -- "$glb" "$png" --size 160 --samples 4 2>&1) || {
  echo "$log"
  echo "FAIL: blender exited with an error"
  exit 1
}
got_points=$(sed -n 's/^imported points: \([0-9]*\) vertices, 0 faces$/\1/p' <<<"$log")
got_faces=$(sed -n 's/^imported surface: [0-9]* vertices, \([0-9]*\) faces$/\1/p' <<<"$log")
if [[ "$got_points" != "$points" || "$got_faces" != "$facets" ]]; then
  echo "$log"
  echo "FAIL: imported '${got_points}' points and '${got_faces}' faces; the PLY holds $points, the STL $facets"
  exit 1
fi
[[ -s "$png" ]] || { echo "FAIL: no picture at $png"; exit 1; }
fraction=$(/usr/bin/python3 "$coverage" "$png")
echo "imported $got_points points and $got_faces faces; $fraction of the picture covered"
if ! awk -v f="$fraction" 'BEGIN { exit !(f > 0.05 && f < 0.8) }'; then
  echo "FAIL: $fraction of the picture differs from the background (expected 0.05 to 0.8)"
  exit 1
fi
