#!/usr/bin/env bash
# Makes the Debian packages of a build tree (cmake --build TREE --target packages), checks them
# with lintian, unpacks them into a throwaway root and runs the programs from there: the server
# serves, corvane-enroll registers a PC with it and `corvane -host-only` comes online. The units
# pass systemd-analyze verify. Usage: test-packages.sh [TREE] (default build). Prints
# "== packages: N passed, M failed".
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tree=$top/${1:-build}
work=$(mktemp -d "${TMPDIR:-/tmp}/corvane-packages.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
passed=0
failed=0
check() { # check NAME COMMAND...: one result line per check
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
  echo "== packages: $passed passed, $failed failed"
  [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
  exit
}
# Waits up to 30 s for a line in a log (the loop ends on the line, not on the time).
wait_for_line() { # wait_for_line FILE TEXT
  for _ in $(seq 300); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "no \"$2\" in $1:"
  cat "$1"
  return 1
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")
rm -rf "$tree/packages"
check "the packages build" cmake --build "$tree" --target packages
client=$tree/packages/corvane_${version}_amd64.deb
server=$tree/packages/corvane-server_${version}_amd64.deb
check "both packages are named with the version $version" test -f "$client" -a -f "$server"
[ "$failed" -eq 0 ] || finish

if command -v lintian >/dev/null; then
  check "lintian finds no error" lintian --fail-on error --suppress-tags no-manual-page \
    "$client" "$server"
else
  check "lintian is installed (scripts/setup.sh)" false
fi

root=$work/root
check "the packages unpack" sh -c "dpkg -x '$client' '$root' && dpkg -x '$server' '$root'"
has_files() {
  local missing=0
  for f in "$@"; do [ -e "$root$f" ] || { echo "missing $f"; missing=1; }; done
  return $missing
}
check "the client's files" has_files /usr/bin/corvane /usr/bin/corvane-enroll \
  /usr/share/applications/org.corvane.Corvane.desktop \
  /usr/share/metainfo/org.corvane.Corvane.metainfo.xml \
  /usr/share/icons/hicolor/16x16/apps/corvane.png /usr/share/icons/hicolor/256x256/apps/corvane.png \
  /usr/lib/systemd/user/corvane-host.service /usr/share/doc/corvane/copyright
check "the server's files" has_files /usr/bin/corvane-server /etc/default/corvane-server \
  /lib/systemd/system/corvane-server.service /usr/share/doc/corvane-server/copyright
check "the metainfo carries the version" grep -q "release version=\"$version\"" \
  "$root/usr/share/metainfo/org.corvane.Corvane.metainfo.xml"
check "the server's options are a conffile" sh -c \
  "dpkg-deb --ctrl-tarfile '$server' | tar -xO ./conffiles | grep -qx /etc/default/corvane-server"
check "the client depends on its libraries" sh -c \
  "dpkg-deb -f '$client' Depends | grep -q libgtk-3 && dpkg-deb -f '$server' Depends | grep -q libsqlite3"
if command -v desktop-file-validate >/dev/null; then
  check "the desktop entry is valid" desktop-file-validate \
    "$root/usr/share/applications/org.corvane.Corvane.desktop"
fi
# A unit verifies when systemd-analyze neither fails nor warns (it only warns of a value it
# ignores); the copies start the unpacked binaries, as verify checks that they exist.
verify_unit() { # verify_unit UNIT [--user]
  local copy
  copy=$work/units/$(basename "$1")
  mkdir -p "$work/units" "$work/units/runtime"
  chmod 700 "$work/units/runtime"
  sed "s|/usr/bin/|$root/usr/bin/|g" "$root$1" >"$copy"
  local out
  out=$(XDG_RUNTIME_DIR=$work/units/runtime systemd-analyze verify --man=no "${@:2}" "$copy" 2>&1)
  local rc=$?
  echo "$out"
  [ "$rc" -eq 0 ] && [ -z "$out" ]
}
if command -v systemd-analyze >/dev/null; then
  check "the server's unit verifies" verify_unit /lib/systemd/system/corvane-server.service
  check "the host's user unit verifies" verify_unit /usr/lib/systemd/user/corvane-host.service --user
  check "the server's unit is sandboxed and reads its options" grep -qzP \
    'NoNewPrivileges=yes\n(.|\n)*PrivateTmp=yes\n(.|\n)*ProtectSystem=strict\n' \
    "$root/lib/systemd/system/corvane-server.service"
fi
check "the server listens on loopback by default" grep -qx 'CORVANE_LISTEN=127.0.0.1:8080' \
  "$root/etc/default/corvane-server"
check "corvane -help" "$root/usr/bin/corvane" -help
check "corvane-server --help" "$root/usr/bin/corvane-server" --help

# The installed server on a port of its own, the default loopback address.
"$root/usr/bin/corvane-server" --listen 127.0.0.1:0 --db "$work/server.db" >"$work/server.log" 2>&1 &
pids+=($!)
if ! wait_for_line "$work/server.log" "server listening addr=127.0.0.1:"; then
  check "the installed server starts" false
  finish
fi
port=$(sed -n 's/.*server listening addr=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.log" | head -1)
url=http://127.0.0.1:$port
home=$work/home
mkdir -p "$home/config" "$home/cache" "$home/runtime"
chmod 700 "$home/runtime"
user_env=(HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
  XDG_RUNTIME_DIR="$home/runtime")
check "the installed corvane-enroll registers a PC" env "${user_env[@]}" CORVANE_PASSWORD=packages-pw1 \
  "$root/usr/bin/corvane-enroll" -server "$url" -username packager -name packaged-pc
host_online() {
  env "${user_env[@]}" xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" \
    "$root/usr/bin/corvane" -host-only -server "$url" >"$work/host.log" 2>&1 &
  local pid=$!
  pids+=($pid)
  wait_for_line "$work/host.log" "host online"
  local rc=$?
  grep -q "corvane starting version=$version" "$work/host.log" || { echo "no version line"; rc=1; }
  # xvfb-run waits for the program, which stops on an interrupt.
  local child
  for child in $(pgrep -P "$pid"); do
    [ "$(cat "/proc/$child/comm" 2>/dev/null)" = corvane ] && kill -INT "$child"
  done
  wait "$pid" 2>/dev/null
  return $rc
}
check "the installed corvane -host-only comes online" host_online
finish
