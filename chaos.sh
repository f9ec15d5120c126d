#!/usr/bin/env bash
# The long chaos run: ./chaos.sh [jobs] [seed] runs that many device-jobs (default 1000) on
# virtual bridges that fail at random, built with AddressSanitizer and UBSan, and prints the
# figures. Exit status 0 when no invariant was violated.
set -euo pipefail
cd "$(dirname "$0")"
jobs=${1:-1000}
seed=${2:-$(date +%s)}
source scripts/deps.sh
kvl_install_deps

build=build/asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVL_SANITIZE=ON $(kvl_launcher) >/dev/null
cmake --build "$build" -j "$(nproc)" --target kvl_chaos

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "chaos: $jobs device-jobs, seed $seed" >&2
exec "$build/bin/kvl_chaos" --jobs "$jobs" --seed "$seed"
