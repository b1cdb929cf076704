#!/usr/bin/env bash
# Creates the Wine prefix of the Windows test run once: scripts/wine-prefix.sh <prefix> <home>.
# No installer prompts (mscoree/mshtml off), unmanaged X11 windows (with no window manager every
# hide or destroy of a managed window waits 2 s), Windows 10 reported to the programs.
set -euo pipefail
prefix=$1
home=$2
[ -f "$prefix/.corvane-ready" ] && exit 0
rm -rf "$prefix"
mkdir -p "$home"
export HOME=$home WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" WINELOADER=/usr/lib/wine/wine64
wine=/usr/lib/wine/wine64
$wine wineboot -i >/dev/null 2>&1
$wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
$wine winecfg /v win10 >/dev/null 2>&1
wineserver -w
touch "$prefix/.corvane-ready"
