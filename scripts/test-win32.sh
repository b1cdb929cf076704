#!/usr/bin/env bash
# Cross-builds the Windows targets with MinGW-w64 into build-win32/ and runs their tests under
# Wine, headless in an Xvfb of their own with one persistent wineserver for the whole run.
# Prints "== win32 tests: N passed, M failed" and fails when a test failed or nothing ran.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$top/build-win32
jobs=${CORVANE_WIN32_JOBS:-6}
toolchain=$top/cmake/toolchain-mingw64.cmake

for tool in x86_64-w64-mingw32-g++-posix /usr/lib/wine/wine64 wineserver xvfb-run; do
  if ! command -v "$tool" >/dev/null; then
    echo "test-win32: $tool is missing (scripts/setup.sh installs it)" >&2
    echo "== win32 tests: 0 passed, 1 failed"
    exit 1
  fi
done
mkdir -p "$out"

# The cross-built libraries (cached outside the tree; built once per source version).
if ! deps=$("$top/scripts/win32-deps.sh"); then
  echo "test-win32: the Windows libraries failed to build"
  echo "== win32 tests: 0 passed, 1 failed"
  exit 1
fi

# The Windows FFmpeg that the program embeds, cross-built and cached the same way.
if ! ffmpeg_dir=$("$top/scripts/win32-ffmpeg.sh"); then
  echo "test-win32: the Windows FFmpeg failed to build"
  echo "== win32 tests: 0 passed, 1 failed"
  exit 1
fi

echo "== win32: building"
# Without debug information: with it, linking each statically linked test program takes over ten
# times as long (about 30 s instead of 2 on two cores).
cmake -S "$top" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCORVANE_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_EXE_LINKER_FLAGS_RELWITHDEBINFO=-Wl,--strip-debug \
  -DCORVANE_BENCH=OFF -DCORVANE_WIN32_DEPS="$deps" \
  -DCORVANE_FFMPEG_PAYLOAD="$ffmpeg_dir/ffmpeg.exe.gz" >/dev/null
# Keep going past a target that fails to build: the tests that did build still run, and the
# run fails in the end all the same.
build_ok=1
if ! cmake --build "$out" -j "$jobs" -- -k 0 >"$out/build.log" 2>&1; then
  build_ok=0
  grep -E '^(FAILED|/.*error)' "$out/build.log" | head -40
  echo "test-win32: some targets failed to build (full log: $out/build.log)"
fi

"$top/scripts/wine-prefix.sh" "$out/wine-prefix" "$out/wine-home"

# ALSA configuration for the tests that need a sound device: a null sink.
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$out/alsa-null.conf"

# As root, everything runs in a network namespace that holds only loopback (the WebRTC tests
# must not find any other address); the X server of the run lives inside it too.
loopback_only() {
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

log=$out/ctest.log
set +e
# Tests that need an FFmpeg find the Windows one on Wine's search path.
loopback_only env WINEPATH="Z:${ffmpeg_dir//\//\\}" \
  xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  "$top/scripts/wine-ctest.sh" "$out" "$jobs" >"$log" 2>&1
rc=$?
set -e
cat "$log"
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
if [ -n "$summary" ]; then
  failed=$(sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
  total=$(sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary")
else
  failed=1
  total=1
fi
passed=$((total - failed))

# End to end: the reference server and the viewer (Linux programs of the native build) with
# the Windows program under Wine on an X server of the test's own.
echo "== win32: end-to-end under Wine"
e2e_log=$out/e2e.log
if "$top/scripts/build.sh" build >"$out/native-build.log" 2>&1; then
  set +e
  loopback_only env CORVANE_WIN32_BUILD="$out" WINEPREFIX="$out/wine-prefix" \
    "$top/build/tests/e2e/e2e_wine_tests" >"$e2e_log" 2>&1
  e2e_rc=$?
  set -e
  # One line per test: "[       OK ] Suite.Name (N ms)", "[  FAILED  ] Suite.Name (N ms)".
  results='^\[ +(OK|FAILED|SKIPPED) +\] [A-Za-z].* \([0-9]+ ms\)$'
  grep -E "$results" "$e2e_log" || true
  e2e_passed=$(grep -E "$results" "$e2e_log" | grep -c ' OK \]' || true)
  e2e_failed=$(grep -E "$results" "$e2e_log" | grep -c 'FAILED' || true)
  if [ "$e2e_rc" -ne 0 ]; then
    tail -80 "$e2e_log"
    [ "$e2e_failed" -gt 0 ] || e2e_failed=1
  fi
else
  tail -40 "$out/native-build.log"
  e2e_passed=0
  e2e_failed=1
fi
passed=$((passed + e2e_passed))
failed=$((failed + e2e_failed))

# The installer and the portable archive, installed, upgraded and removed under Wine.
echo "== win32: installer under Wine"
loopback_only "$top/scripts/test-installer.sh" "$out" "$top/build" >"$out/installer.log" 2>&1
cat "$out/installer.log"
if line=$(grep -E '^== installer: [0-9]+ passed, [0-9]+ failed$' "$out/installer.log"); then
  passed=$((passed + $(sed -E 's/.* ([0-9]+) passed.*/\1/' <<<"$line")))
  failed=$((failed + $(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"$line")))
else
  failed=$((failed + 1))
fi
echo "== win32 tests: $passed passed, $failed failed"
if [ "$build_ok" -ne 1 ] || [ "$rc" -ne 0 ] || [ "$failed" -ne 0 ] || [ "$total" -eq 0 ]; then exit 1; fi
