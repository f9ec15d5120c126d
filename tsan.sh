#!/usr/bin/env bash
# ./tsan.sh [suite...]: builds the threaded suites (default: job, discovery, virtual bridge,
# platform) with ThreadSanitizer in build/tsan and runs their cases; a data race or a lock-order
# inversion fails its case. Only these suites and what they link are built.
#
# The distribution's Qt is not built with the sanitizer: what Qt does itself is left out
# (ignore_noninstrumented_modules), and the ordering of its event queue, which the sanitizer
# cannot see, is annotated where our threads hand things over (lib/qtbridge queue_handover.h).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
kvl_install_deps

start=$SECONDS
build=build/tsan
suites=("$@")
[ ${#suites[@]} -gt 0 ] || suites=(test_job test_qtbridge test_sim test_platform)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVL_TSAN=ON \
    $(kvl_launcher) >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${suites[@]}"
echo "tsan: build took $((SECONDS - start)) s" >&2

run_start=$SECONDS
export QT_QPA_PLATFORM=offscreen
# Qt and GLib from the distribution are not built with the sanitizer: their own memory accesses
# are not seen, and the calls they make into the C library are not checked
# (ignore_noninstrumented_modules); their locks still order threads. halt_on_error=0: every
# report of a case is shown, and the case still fails (the sanitizer's exit status).
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:history_size=4:ignore_noninstrumented_modules=1:suppressions=$PWD/tests/tsan.supp"
# Each case carries its program's name as a label: exactly the cases of these suites run.
labels=$(IFS='|'; echo "${suites[*]}")
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 900 -L "^(${labels})\$"
echo "tsan: tests took $((SECONDS - run_start)) s; clean; build and tests $((SECONDS - start)) s" >&2
