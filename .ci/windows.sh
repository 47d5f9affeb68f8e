#!/usr/bin/env bash
# The Windows x86-64 build: cross-compiled with MinGW-w64 (posix threads),
# every test run under Wine through CTest, the default node rendered by
# kxrun.exe, its points (integer-power kernel, the default) checked byte for
# byte against the Linux build's, and the C-library reference's counted.
#
#   bash .ci/windows.sh [all|build|compare]     # build folder build-win/
#
#   all      (the default) both stages below, one after the other
#   build    the Windows builds (default and C-library reference) and their
#            tests under Wine
#   compare  kxrun.exe of each build renders the default node, checked
#            against the Linux build's; a Windows build the first stage has
#            not made is made here
#
# The Linux side of the comparison is the checkout's own build/ and
# build-reference/ (the trees of `cmake --workflow --preset test` and
# `--preset reference`, which .ci/run has made by then) when they hold a
# kxrun; otherwise a Linux tree of kxrun and the plug-in alone is built in
# the build folder. Everything it makes stays in the build folder: the
# cross-built GoogleTest and libpng, the Wine prefix, the Linux trees it
# had to build and the PLY files.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
stage=${1:-all}
case $stage in
  all | build | compare) ;;
  *) echo "windows.sh: expected all, build or compare, got '$stage'" >&2; exit 2 ;;
esac
build=${BULBSCATTER_WIN_BUILD:-build-win}
mkdir -p "$build"
build=$(cd "$build" && pwd)
# .ci/run gives each of its side-by-side steps a share of the cores.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
began=$SECONDS

step() { echo; echo "== [windows $((SECONDS - began))s] $*"; }

# ---- packages ---------------------------------------------------------------
export DEBIAN_FRONTEND=noninteractive
missing=()
for pkg in g++-mingw-w64-x86-64-posix wine64 wine libz-mingw-w64-dev googletest \
           cmake ninja-build dpkg-dev python3; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if ((${#missing[@]})); then
  step "installing: ${missing[*]}"
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

toolchain=$root/cmake/toolchains/x86_64-w64-mingw32.cmake
deps=$build/deps
prefix=$deps/prefix

# ---- dependencies built for Windows -----------------------------------------
# Debian ships GoogleTest as sources and zlib for MinGW, but no libpng for
# it: its source package comes through apt with a private source list (the
# machine's own apt configuration is left alone). Both are linked
# statically, so no module needs a DLL of theirs.
if [[ ! -f $prefix/.complete ]]; then
  step "GoogleTest and libpng for x86_64-w64-mingw32"
  rm -rf "$deps"
  mkdir -p "$deps/src"
  # $1: an awk condition on a source stanza (deb822) or line that keeps it.
  fetch_png_source() {
    rm -rf "$deps/apt" "$deps/src"/*
    mkdir -p "$deps/apt/lists/partial" "$deps/apt/sources.list.d"
    for f in /etc/apt/sources.list.d/*.sources; do
      [[ -f $f ]] && grep -q debian-archive-keyring "$f" &&
        awk -v RS= -v ORS='\n\n' "$1" "$f" | sed -E 's/^Types:.*/Types: deb-src/' \
          >"$deps/apt/sources.list.d/$(basename "$f")"
    done
    : >"$deps/apt/sources.list"
    if [[ -f /etc/apt/sources.list ]]; then
      awk "$1" /etc/apt/sources.list | sed -nE 's/^deb[[:space:]]+/deb-src /p' >"$deps/apt/sources.list"
    fi
    local apt_src=(-o "Dir::Etc::SourceList=$deps/apt/sources.list"
                   -o "Dir::Etc::SourceParts=$deps/apt/sources.list.d"
                   -o "Dir::State::Lists=$deps/apt/lists")
    apt-get "${apt_src[@]}" update -q >"$deps/apt/update.log" 2>&1 &&
      (cd "$deps/src" && apt-get "${apt_src[@]}" source -q libpng1.6 >"$deps/apt/source.log" 2>&1)
  }
  # Some mirrors serve no sources for the security suite: then the point
  # release's.
  fetch_png_source '1' || fetch_png_source '!/security/' ||
    { cat "$deps/apt/update.log" "$deps/apt/source.log"; exit 1; }
  png_src=$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name 'libpng1.6-*' | head -n 1)

  cmake -S /usr/src/googletest -B "$deps/googletest" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF \
    >"$deps/googletest.log"
  cmake --build "$deps/googletest" -j "$jobs" --target install >>"$deps/googletest.log"

  cmake -S "$png_src" -B "$deps/libpng" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DPNG_SHARED=OFF -DPNG_STATIC=ON \
    -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON \
    -DZLIB_USE_STATIC_LIBS=ON >"$deps/libpng.log"
  cmake --build "$deps/libpng" -j "$jobs" --target install >>"$deps/libpng.log"
  touch "$prefix/.complete"
fi

# ---- Wine -------------------------------------------------------------------
# A prefix of its own inside the build folder, and one persistent server
# for the whole run: otherwise every test would start Wine's helper
# processes again, and those keep CTest's output pipe open after the test
# itself has ended, so tests hang or crawl.
export WINEPREFIX=$build/wine-prefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT

step "Wine prefix in $WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot --init </dev/null >"$build/wineboot.log" 2>&1

# ---- build and test ---------------------------------------------------------
win=$build/default
reference=$build/reference-win
# Once in a while Wine itself ends a program that passed with "wine client
# error: write: Bad file descriptor" and a failing status; a test that
# fails again on its second run is a real failure.
wine_ctest=(--output-on-failure --no-tests=error -j "$jobs" --timeout 300 --repeat until-pass:2)

build_and_test() {
  step "configure and build (MinGW-w64, Release)"
  cmake -S "$root" -B "$win" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DZLIB_USE_STATIC_LIBS=ON \
    -DBULBSCATTER_BUILD_BENCH=OFF
  cmake --build "$win" -j "$jobs"

  step "tests under Wine"
  ctest --test-dir "$win" "${wine_ctest[@]}"

  step "C-library reference kernel: build and tests under Wine"
  cmake -S "$root" -B "$reference" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" -DZLIB_USE_STATIC_LIBS=ON \
    -DBULBSCATTER_BUILD_TESTS=ON -DBULBSCATTER_BUILD_BENCH=OFF -DBULBSCATTER_FAST_KERNEL=OFF \
    >"$build/reference-win.log"
  cmake --build "$reference" -j "$jobs" >>"$build/reference-win.log"
  ctest --test-dir "$reference" "${wine_ctest[@]}" \
    -R 'Kernel|WholeNode|PluginModule'
}

# ---- the same node on both platforms -----------------------------------------
# The integer-power kernel, which the default build has, uses only +, -, *,
# / and sqrt, which IEEE single precision rounds the same everywhere: the
# point payloads (everything after the PLY header) must be identical. With
# the C library's sinf/cosf/atan2f/powf of the reference build each
# platform rounds its own way, so its points differ slightly: counted, not
# asserted.
compare=$root/tests/platform/ply_payload.py

# The Linux kxrun of a kernel: the checkout's tree of that preset when it
# has one, else a tree of kxrun and the plug-in alone, built here.
# $1: the checkout's tree (build or build-reference), $2: a name, then CMake options.
linux_kxrun() {
  local tree=$root/$1 name=$2; shift 2
  if [[ -x $tree/bin/kxrun ]]; then
    echo "$tree/bin/kxrun"
    return
  fi
  local ldir=$build/$name-linux
  cmake -S "$root" -B "$ldir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBULBSCATTER_BUILD_TESTS=OFF -DBULBSCATTER_BUILD_BENCH=OFF "$@" >"$build/$name-linux.log"
  cmake --build "$ldir" -j "$jobs" --target kxrun bulbscatter >>"$build/$name-linux.log"
  echo "$ldir/bin/kxrun"
}

render_pair() {  # the checkout's Linux tree, a name, the Windows tree, extra CMake options...
  local tree=$1 name=$2 wdir=$3; shift 3
  if [[ ! -f $wdir/bin/kxrun.exe ]]; then  # not built by the build stage
    cmake -S "$root" -B "$wdir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" -DZLIB_USE_STATIC_LIBS=ON \
      -DBULBSCATTER_BUILD_TESTS=OFF -DBULBSCATTER_BUILD_BENCH=OFF "$@" >"$build/$name-win.log"
    cmake --build "$wdir" -j "$jobs" --target kxrun bulbscatter >>"$build/$name-win.log"
  fi
  local kxrun
  kxrun=$(linux_kxrun "$tree" "$name" "$@")
  # A second try only for Wine's own fault above; the file is written whole
  # or not at all, so a retry cannot mix two runs.
  (cd "$wdir/bin" && { "$root/cmake/wine-run.sh" ./kxrun.exe mandelbulb -q -o "$build/$name-win.ply" ||
                       "$root/cmake/wine-run.sh" ./kxrun.exe mandelbulb -q -o "$build/$name-win.ply"; })
  "$kxrun" mandelbulb -q -o "$build/$name-linux.ply"
}

compare_platforms() {
  step "default node (integer-power kernel): payloads must be identical"
  render_pair build default "$win"
  python3 "$compare" --identical "$build/default-linux.ply" "$build/default-win.ply"

  step "default node, C-library reference kernel: kxrun.exe against the Linux build"
  render_pair build-reference reference "$reference" -DBULBSCATTER_FAST_KERNEL=OFF
  python3 "$compare" "$build/reference-linux.ply" "$build/reference-win.ply"
}

if [[ $stage != compare ]]; then
  build_and_test
fi
if [[ $stage != build ]]; then
  compare_platforms
fi

step "$stage done in $((SECONDS - began))s"
