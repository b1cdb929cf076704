#!/usr/bin/env bash
# The Windows installer under Wine, as a user goes through it: a silent install with autostart
# into the test prefix (files, Start-menu shortcut, uninstall entry, Run value), the installed
# programs enrol a PC with the reference server and `corvane.exe -host-only` comes online, a
# newer installer upgrades in place keeping the configuration, and the silent uninstall removes
# what was installed and keeps the configuration. Usage: test-installer.sh BUILD-WIN32 NATIVE-
# BUILD (the native tree's reference server). Runs on an X server of its own; prints
# "== installer: N passed, M failed".
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
if [ -z "${CORVANE_INSTALLER_X:-}" ]; then
  CORVANE_INSTALLER_X=1 exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" "$0" "$@"
fi
export WINEPREFIX=${WINEPREFIX:-$out/wine-prefix} WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" WINELOADER=/usr/lib/wine/wine64
wine=/usr/lib/wine/wine64
"$top/scripts/wine-prefix.sh" "$WINEPREFIX" "$out/wine-home"
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-installer.XXXXXX")
server_pid=""
cleanup() {
  # Ends every Windows program of the prefix (the host's FFmpeg children too), then the server.
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
wineserver -p
$wine wineboot >/dev/null 2>&1

passed=0
failed=0
check() { # check NAME COMMAND...
  if "${@:2}" >"$work/check.log" 2>&1; then
    echo "ok   $1"
    passed=$((passed + 1))
  else
    echo "FAIL $1"
    sed 's/^/     /' "$work/check.log" | tail -30
    failed=$((failed + 1))
  fi
}
finish() {
  echo "== installer: $passed passed, $failed failed"
  [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
  exit
}
# Bounded waits for a condition (they end on the condition, not on the time).
eventually() { # eventually COMMAND...: up to 60 s
  for _ in $(seq 600); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  "$@"
}
reg_value() { # reg_value KEY NAME: the data of a value, as reg query prints it
  $wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")
setup=$out/packages/corvane-$version-setup.exe
zip=$out/packages/corvane-$version-portable.zip
check "the installer and the archive build" cmake --build "$out" --target packages
check "both are named with the version $version" test -f "$setup" -a -f "$zip"
check "the archive holds the two programs" sh -c \
  "cmake -E tar tf '$zip' | sort | tr '\n' ' ' | grep -qx 'corvane-enroll.exe corvane.exe '"
[ "$failed" -eq 0 ] || finish

user=$($wine cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')
profile=$WINEPREFIX/drive_c/users/$user
appdir=$profile/AppData/Local/Programs/Corvane
win_appdir="C:\\users\\$user\\AppData\\Local\\Programs\\Corvane"
shortcut="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Corvane.lnk"
config=$profile/AppData/Roaming/corvane/client.json
cache=$profile/AppData/Local/corvane
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvane'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
# What an earlier run may have left: this run starts from a user without Corvane.
rm -rf "$appdir" "$shortcut" "$cache" "$profile/AppData/Roaming/corvane"
$wine reg delete "$uninstall_key" /f >/dev/null 2>&1
$wine reg delete "$run_key" /v Corvane /f >/dev/null 2>&1

check "a silent install with autostart" $wine "$setup" /S /AUTOSTART=1
check "the programs and the uninstaller are in the user's programs folder" \
  test -f "$appdir/corvane.exe" -a -f "$appdir/corvane-enroll.exe" -a -f "$appdir/uninstall.exe"
check "the Start-menu shortcut" test -s "$shortcut"
uninstall_entry() { # the entry's values, for the given version
  local want_version=$1 bad=0
  [ "$(reg_value "$uninstall_key" DisplayName)" = Corvane ] || { echo "DisplayName"; bad=1; }
  [ "$(reg_value "$uninstall_key" DisplayVersion)" = "$want_version" ] || { echo "DisplayVersion"; bad=1; }
  [ "$(reg_value "$uninstall_key" Publisher)" = Corvane ] || { echo "Publisher"; bad=1; }
  [ "$(reg_value "$uninstall_key" DisplayIcon)" = "\"$win_appdir\\corvane.exe\",0" ] || { echo "DisplayIcon"; bad=1; }
  [ "$(reg_value "$uninstall_key" UninstallString)" = "\"$win_appdir\\uninstall.exe\"" ] || { echo "UninstallString"; bad=1; }
  # The size in KiB: the two programs are some megabytes.
  local size
  size=$(reg_value "$uninstall_key" EstimatedSize)
  [ $((size)) -gt 1024 ] || { echo "EstimatedSize $size"; bad=1; }
  [ "$bad" -eq 0 ] || $wine reg query "$uninstall_key"
  return $bad
}
check "the uninstall entry" uninstall_entry "$version"
# The same data as the application's own switch writes: the quoted path, nothing after it.
check "the Run value starts the installed program" \
  test "$(reg_value "$run_key" Corvane)" = "\"$win_appdir\\corvane.exe\""
check "the installed corvane.exe -help" sh -c \
  "'$top/scripts/wine-run.sh' '$appdir/corvane.exe' -help 2>&1 | grep -q -- -host-only"

# The reference server of the native build, and the installed programs against it.
"$native/server/corvane-server" --listen 127.0.0.1:0 --db "$work/server.db" >"$work/server.log" 2>&1 &
server_pid=$!
eventually grep -q "server listening addr=127.0.0.1:" "$work/server.log"
port=$(sed -n 's/.*server listening addr=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.log" | head -1)
url=http://127.0.0.1:$port
check "the installed corvane-enroll.exe registers the PC" env CORVANE_PASSWORD=installer-pw1 \
  "$top/scripts/wine-run.sh" "$appdir/corvane-enroll.exe" -server "$url" -username installer \
  -name installed-pc
host_online() { # the installed corvane.exe -host-only comes online; then it is asked to end
  local log=$work/host.$1.log
  "$top/scripts/wine-run.sh" "$appdir/corvane.exe" -host-only -server "$url" >"$log" 2>&1 &
  local pid=$!
  eventually grep -q "host online" "$log"
  local rc=$?
  grep -q "corvane starting version=" "$log" || rc=1
  $wine taskkill /IM corvane.exe >/dev/null 2>&1
  wait "$pid"
  [ "$rc" -eq 0 ] || cat "$log"
  return $rc
}
check "the installed corvane.exe -host-only comes online" host_online 1
config_sum=$(sha256sum "$config" 2>/dev/null | cut -d' ' -f1)
check "enrolment saved the configuration" test -n "$config_sum"

# A newer build's installer: the same programs under the next version.
IFS=. read -r major minor patch <<<"$version"
newer=$major.$minor.$((patch + 1))
check "a newer installer builds" makensis -V2 -DFAST -DVERSION="$newer" -DBIN_DIR="$out/src/app" \
  -DICON="$out/resources/corvane.ico" -DOUT="$work/corvane-$newer-setup.exe" \
  "$top/packaging/win32/corvane.nsi"
check "the upgrade installs silently" $wine "$work/corvane-$newer-setup.exe" /S
check "the upgrade names the newer version" uninstall_entry "$newer"
check "the upgrade keeps the configuration and the credentials" \
  test "$(sha256sum "$config" | cut -d' ' -f1)" = "$config_sum"
check "the upgrade keeps the autostart choice" \
  test "$(reg_value "$run_key" Corvane)" = "\"$win_appdir\\corvane.exe\""
check "the upgraded host comes online with the kept credentials" host_online 2

# The uninstaller runs from a copy of itself in the temporary folder and returns at once: what
# it removes is awaited.
mkdir -p "$cache/bin"
check "a silent uninstall" $wine "$appdir/uninstall.exe" /S
gone() { [ ! -e "$appdir" ] && [ ! -e "$shortcut" ] && [ ! -e "$cache" ] &&
  ! $wine reg query "$uninstall_key" >/dev/null 2>&1; }
check "the uninstall removes the program, the shortcut, the entry and the unpacked FFmpeg" \
  eventually gone
check "the uninstall removes the Run value" sh -c \
  "! $wine reg query '$run_key' /v Corvane"
check "the uninstall keeps the configuration" \
  test "$(sha256sum "$config" | cut -d' ' -f1)" = "$config_sum"
finish
