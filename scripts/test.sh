#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole suite: the normal build, the same suite
# under AddressSanitizer + UndefinedBehaviorSanitizer, the threaded packages' tests under
# ThreadSanitizer, short fuzz runs and the Windows build
# under Wine when its toolchain is present. Network tests only ever talk to 127.0.0.1; as root
# the suite runs in a network namespace that holds nothing but loopback.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)
fuzz_seconds=${CORVANE_FUZZ_SECONDS:-20}

"$top/scripts/setup.sh"

loopback_only() {
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

run_suite() {
  local dir=$1
  phase "tests: $dir"
  loopback_only ctest --test-dir "$top/$dir" -j "$jobs" --output-on-failure --timeout 300
}

status=0
SECONDS=0
# What failed, repeated at the very end: CI logs are often read from their last lines only.
failures=()
fail() {
  failures+=("$1")
  status=1
}
# Each part's wall time, for the CI time budget.
phase() {
  echo "== [${SECONDS} s] $1"
}
# Names the failed cases of a ctest run in a build tree.
failed_cases() {
  local list="$top/$1/Testing/Temporary/LastTestsFailed.log"
  if [ -s "$list" ]; then
    fail "$1: $(cut -d: -f2- "$list" | tr '\n' ' ')"
  else
    fail "$1: the test run failed"
  fi
}
# The package layers first: a break is named in seconds, before any build.
phase "layers"
python3 "$top/scripts/check_layers.py" "$top" || fail "layers: see layers.txt"

# A suite that fails to build is reported and the others still run.
phase "build: normal"
if "$top/scripts/build.sh" build; then
  run_suite build || failed_cases build
  phase "packages: Debian"
  loopback_only "$top/scripts/test-packages.sh" build || fail "packages: see the packages section above"
else
  fail "build: build failed"
fi

phase "build: address and undefined-behaviour sanitizers"
if "$top/scripts/build.sh" build-asan -DCORVANE_SANITIZE=ON -DCORVANE_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"; then
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$top/scripts/lsan.supp \
  UBSAN_OPTIONS=print_stacktrace=1 \
    run_suite build-asan || failed_cases build-asan
else
  fail "build-asan: build failed"
fi

# ThreadSanitizer over the programs of the packages that run threads of their own. Only their
# test programs (and the programs those start) are built. GLib's memory allocator recycles
# blocks between threads behind locks the sanitizer cannot see, so it is told to use malloc;
# accesses made inside the uninstrumented system libraries are not checked, ours all are. The
# tree is built with Clang, whose -Wthread-safety (an error here) checks the locking that
# base/thread_annotations.h declares at no extra build.
phase "build: thread sanitizer"
tsan_programs=(base_tests net_tests net_ws_tests rtc_tests session_tests session_webrtc_tests
  host_tests viewer_tests viewer_client_tests viewer_session_tests ui_viewer_window_tests
  ui_core_tests platform_webview_tests)
# Left out here, as the sanitizer's slowdown makes them outlast any time limit while the other
# cases run the same code on the same threads: the soak cases (threads and memory over hundreds
# of sessions, descriptors over a storm of short ones, whose release the slowdown puts past any
# wait) and the size limit case that pushes half a gigabyte through the file receiver.
tsan_skip='^(TeardownSoak|ManagerE2ETest\.(ManySessions|ShortSessions)|FileReceiverTest\.MoreThanTheLimit)'
if "$top/scripts/build.sh" build-tsan -DCORVANE_SANITIZE=thread -DCORVANE_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" \
  --target "${tsan_programs[@]}"; then
  phase "tests: build-tsan"
  G_SLICE=always-malloc \
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$top/scripts/tsan.supp" \
    loopback_only ctest --test-dir "$top/build-tsan" -j "$jobs" --output-on-failure --timeout 300 \
    -L "^($(IFS='|'; echo "${tsan_programs[*]}"))\$" -E "$tsan_skip" || failed_cases build-tsan
else
  fail "build-tsan: build failed"
fi

phase "build: fuzz targets"
cmake -S "$top" -B "$top/build-fuzz" -G Ninja -DCORVANE_FUZZ=ON -DCORVANE_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null &&
  cmake --build "$top/build-fuzz" --target fuzzers || fail "build-fuzz: build failed"
# Each fuzzer is one thread: as many run side by side as there are cores.
fuzz_one() { # fuzz_one PROGRAM NAME
  local corpus="$top/build-fuzz/corpus/$2" seeds="$top/fuzz/seeds/${2#fuzz_}"
  mkdir -p "$corpus"
  [ -d "$seeds" ] || seeds=""
  "$1" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$corpus" $seeds \
    >"$top/build-fuzz/$2.log" 2>&1 || touch "$top/build-fuzz/$2.failed"
}
fuzz_names=()
for f in "$top"/build-fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  fuzz_names+=("$name")
  rm -f "$top/build-fuzz/$name.failed"
  echo "== fuzz: $name (${fuzz_seconds}s)"
  fuzz_one "$f" "$name" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done
wait
for name in "${fuzz_names[@]}"; do
  if [ -e "$top/build-fuzz/$name.failed" ]; then
    tail -40 "$top/build-fuzz/$name.log"
    fail "fuzz: $name (log: build-fuzz/$name.log)"
  fi
done

phase "windows"
if [ -x "$top/scripts/test-win32.sh" ]; then
  "$top/scripts/test-win32.sh" || fail "win32: see the win32 section above"
fi

phase "done"
if [ "$status" -eq 0 ]; then
  echo "== all suites passed"
else
  printf '== failed: %s\n' "${failures[@]}"
  echo "== FAILURES above"
fi
exit "$status"
