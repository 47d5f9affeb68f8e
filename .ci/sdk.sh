#!/usr/bin/env bash
# The kx SDK as a third party meets it: install a build to a temporary
# prefix, build examples/minimal_procedural against the installed tree
# from a copy outside this checkout, and run the installed kxrun on it.
# Usage: .ci/sdk.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cp -r examples/minimal_procedural "$work/src"
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null

kxrun="$work/prefix/bin/kxrun"
# Both the installed plug-in and the example's type are found.
list=$("$kxrun" --plugin-path "$work/build" --list)
for type in mandelbulb dots; do
  grep -q "^$type" <<<"$list" || { echo "kxrun --list shows no $type:"; echo "$list"; exit 1; }
done
# The example's described parameter is shown with its range, and its
# limits are kept; the installed plug-in's description file is found too.
grep -q "points along the x axis (1 to 1000)" <<<"$list" || { echo "no description of count:"; echo "$list"; exit 1; }
grep -q "samples per axis of the cube" <<<"$list" || { echo "no description of gridsize:"; echo "$list"; exit 1; }
if "$kxrun" --plugin-path "$work/build" dots count=-1 -o "$work/no.ply" 2>"$work/err"; then
  echo "count=-1 was accepted"; exit 1
fi
grep -q "expected an int of at least 0 (a negative count means nothing)" "$work/err" || { cat "$work/err"; exit 1; }
# One expansion of each, from the installed tree alone.
"$kxrun" --plugin-path "$work/build" dots count=7 -o "$work/dots.ply"
grep -aq "element vertex 7" "$work/dots.ply"
"$kxrun" -q mandelbulb gridsize=40 -o "$work/bulb.ply"
grep -aq "element vertex" "$work/bulb.ply"
# The surface and movie modules from the installed tree, where the build
# has them.
if [[ -e $work/prefix/lib/kxrun/kxrun_surface.so ]]; then
  "$kxrun" -q mandelbulb gridsize=40 -o "$work/bulb.stl" -o "$work/bulb.glb"
  [[ -s $work/bulb.stl && -s $work/bulb.glb ]]
fi
if [[ -e $work/prefix/lib/kxrun/kxrun_movie.so ]]; then
  "$kxrun" -q mandelbulb gridsize=24 --size 64x64 --preview "$work/t.#.png" --turntable 2 \
    -o "$work/turn.mp4"
  [[ -s $work/turn.mp4 ]]
fi
echo "sdk: installed kx, built the example against it, kxrun ran both types"
