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
cmake --build "$build" -j "$(nproc)" --target kvl_chaos kvl_lease_chaos

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "chaos: $jobs device-jobs, seed $seed" >&2
"$build/bin/kvl_chaos" --jobs "$jobs" --seed "$seed"
# Leased serials: stations killed at random, the pool lost and restored, stations leasing at
# once, a copied journal; on SQLite, then on a private PostgreSQL server (no restore there).
rounds=$(( jobs / 25 > 10 ? jobs / 25 : 10 ))
echo "chaos: leases, $rounds rounds, seed $seed" >&2
"$build/bin/kvl_lease_chaos" --rounds "$rounds" --stations 6 --seed "$seed"
source scripts/test_postgres.sh
kvl_start_test_postgres
"$build/bin/kvl_lease_chaos" --pool "$KVL_TEST_PG_URL" --rounds "$rounds" --stations 6 --seed "$seed"
