#!/usr/bin/env bash
# Inside the Xvfb of a Windows test run: starts a persistent wineserver (without one, every test
# program pays the server's start-up and shutdown), runs ctest, and stops the server before the
# display goes away. scripts/wine-ctest.sh <build folder> <jobs> [ctest options...]
set -uo pipefail
out=$1
jobs=$2
shift 2
export HOME=$out/wine-home WINEPREFIX=$out/wine-prefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" WINELOADER=/usr/lib/wine/wine64
wineserver -p >"$out/wineserver.log" 2>&1
# The first program of a session starts Wine's background services, which keep the standard
# streams they were given: start them here, on /dev/null, not on a pipe that ctest waits on.
/usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
# Every test runs once, and a test that fails fails the run.
ctest --test-dir "$out" -j "$jobs" --output-on-failure --timeout 300 "$@"
rc=$?
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1
exit $rc
