#!/usr/bin/env bash
# Runs one Windows program under Wine without prompts or debug chatter: scripts/wine-run.sh
# prog.exe [args...]. The prefix is WINEPREFIX when set, else build-win32/wine-prefix; it must
# exist already (scripts/wine-prefix.sh makes it).
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$top/build-win32/wine-prefix}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINELOADER=/usr/lib/wine/wine64
exec /usr/lib/wine/wine64 "$@"
