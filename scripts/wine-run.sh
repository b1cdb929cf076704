#!/usr/bin/env bash
# Runs one Windows program under Wine without prompts or debug chatter: scripts/wine-run.sh
# prog.exe [args...]. The prefix is WINEPREFIX when set, else build-win32/wine-prefix; it must
# exist already (scripts/wine-prefix.sh makes it). CORVANE_WINE names another loader (tests).
#
# Now and then Wine ends a program at start-up with no output at all (Wine, not the program: it
# ends in about 20 ms, before any program of this tree could reach its first line): a run that
# failed having written nothing to stdout or stderr is made once more, and only such a run. What
# the program writes goes through as it comes, each stream to its own; the exit code is the
# program's (of the second run when there was one). A failed run leaves a line on stderr with
# its exit code, so that a test killed at exit after printing its own success shows as such.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$top/build-win32/wine-prefix}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINELOADER=/usr/lib/wine/wine64
wine=${CORVANE_WINE:-/usr/lib/wine/wine64}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exec "$wine" "$@"
trap 'rm -rf "$tmp"' EXIT

# One run: stdout through one tee, stderr through another (fd 3 carries stdout past the
# stderr pipe); both pipelines end only when their tee has copied everything.
run_once() {
  : >"$tmp/out"
  : >"$tmp/err"
  { { "$wine" "$@" 3>&-; echo $? >"$tmp/rc"; } 2>&1 1>&3 3>&- | tee "$tmp/err" >&2 3>&-; } 3>&1 |
    tee "$tmp/out"
  rc=$(cat "$tmp/rc" 2>/dev/null || echo 1)
}

name=${1##*[/\\]}
run_once "$@"
if [ "$rc" -ne 0 ] && [ ! -s "$tmp/out" ] && [ ! -s "$tmp/err" ]; then
  echo "wine-run: $name ended with exit code $rc and no output at start-up; running it again" >&2
  run_once "$@"
fi
if [ "$rc" -ne 0 ]; then
  echo "wine-run: $name ended with exit code $rc" >&2
fi
exit "$rc"
