#!/usr/bin/env bash
# Checks the formatting, builds Velmora with warnings as errors and runs every test; builds everything again with
# AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer and runs every test under them; runs the
# threaded read-ahead tests under ThreadSanitizer; then builds the Debian package, installs it, tries it from
# /usr/bin and removes it again. Fails when any step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
fi

cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr
cmake --build build/ci -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir build/ci --output-on-failure -j "$jobs"

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_WERROR=ON -DVELMORA_SANITIZE=ON \
    -DVELMORA_BUILD_BENCH=OFF
cmake --build build/asan -j "$jobs"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1
QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
    ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE gui
# Qt's own process-lifetime allocations are told apart by their callers, which only the slow unwinder finds.
QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 \
    ctest --test-dir build/asan --output-on-failure -j "$jobs" -L gui

# The code that shares work between threads: the read-ahead pool, the stores that read ahead through it, the mbox
# scan in parts and the search that reads ahead.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON -DVELMORA_SANITIZE_THREAD=ON \
    -DVELMORA_BUILD_APP=OFF -DVELMORA_BUILD_BENCH=OFF
cmake --build build/tsan -j "$jobs" --target store_read_ahead_pool_tests store_read_ahead_stores_tests \
    store_mbox_scan_tests detection_read_ahead_tests
for test in build/tsan/tests/store/store_read_ahead_pool_tests build/tsan/tests/store/store_read_ahead_stores_tests \
    build/tsan/tests/store/mbox/store_mbox_scan_tests build/tsan/tests/detection/detection_read_ahead_tests; do
    TSAN_OPTIONS=halt_on_error=1 "$test"
done

bash scripts/check-package.sh build/ci
