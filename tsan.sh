#!/usr/bin/env bash
# Builds the threaded suites (job, discovery, virtual bridge, platform) with ThreadSanitizer and
# runs them; a data race or a lock-order inversion fails its test. Only these suites and what
# they link are built, in build/tsan.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kvl_install_deps

start=$SECONDS
build=build/tsan
suites=(test_job test_qtbridge test_sim test_platform)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVL_TSAN=ON \
    $(kvl_launcher) >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${suites[@]}"
echo "tsan: build took $((SECONDS - start)) s" >&2

export QT_QPA_PLATFORM=offscreen
# Qt itself is not built with the sanitizer, so what it does inside (its event queue, its
# mutexes' slow path) is invisible; reports that pass through its frames are left out there.
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
cd "$build"
# The suites not built here are placeholders; every other test is built with the sanitizer.
ctest --output-on-failure -j "$(nproc)" --timeout 900 -E '_NOT_BUILT$|^chaos_'
echo "tsan: clean; build and run took $((SECONDS - start)) s" >&2
