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

# GoogleTest from Debian's sources, cross-built once.
gtest=$out/deps/gtest
if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "== win32: building GoogleTest"
  cmake -S /usr/src/googletest -B "$out/deps/gtest-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$gtest" -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$out/deps/gtest-build" -j "$jobs" >/dev/null
  cmake --install "$out/deps/gtest-build" >/dev/null
fi

# nlohmann/json is header-only: offer exactly its folder, never the whole /usr/include.
json=$out/deps/nlohmann_json
mkdir -p "$json/include"
ln -sfn /usr/include/nlohmann "$json/include/nlohmann"
cat >"$json/nlohmann_jsonConfig.cmake" <<'CFG'
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/include")
endif()
set(nlohmann_json_FOUND TRUE)
CFG
printf 'set(PACKAGE_VERSION 3.11.2)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n' \
  >"$json/nlohmann_jsonConfigVersion.cmake"

echo "== win32: building"
cmake -S "$top" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCORVANE_WERROR=ON \
  -DCORVANE_BENCH=OFF -DGTest_DIR="$gtest/lib/cmake/GTest" -Dnlohmann_json_DIR="$json" \
  -DZLIB_ROOT=/usr/x86_64-w64-mingw32 >/dev/null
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

log=$out/ctest.log
set +e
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
echo "== win32 tests: $passed passed, $failed failed"
if [ "$build_ok" -ne 1 ] || [ "$rc" -ne 0 ] || [ "$failed" -ne 0 ] || [ "$total" -eq 0 ]; then exit 1; fi
