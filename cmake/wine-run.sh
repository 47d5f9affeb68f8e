#!/bin/sh
# Runs one cross-built Windows program under Wine: CTest's emulator for the
# MinGW build, for the tests and for their discovery at build time.
#
# The prefix is WINEPREFIX when set, otherwise wine-prefix/ in the build
# folder that the current directory lies in (CTest runs every test inside
# the build tree). Start a persistent server for it first
# (`wineserver -p`, then `wineboot --init`; .ci/windows.sh does both):
# without one, every program would start Wine's helper processes anew, and
# they keep CTest's output pipe open after the test has ended.
if [ -z "${WINEPREFIX:-}" ]; then
  dir=$(pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do
    dir=$(dirname "$dir")
  done
  if [ -f "$dir/CMakeCache.txt" ]; then
    WINEPREFIX="$dir/wine-prefix"
    export WINEPREFIX
  fi
fi
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No .NET or HTML engine: Wine would offer to install them.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY
exec wine "$@"
