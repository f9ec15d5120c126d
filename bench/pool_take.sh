#!/usr/bin/env bash
# Runs bench_pool_take (16 processes taking serials from one pool) against a private PostgreSQL
# server in a temporary folder, or against the pool URL given as the first argument.
#
#   bench/pool_take.sh [URL] [--processes P] [--takes N]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${KVL_BENCH_BIN:-build/asan/bin}/bench_pool_take
if [ $# -gt 0 ] && [[ "$1" != --* ]]; then
    exec "$bin" "$@"
fi
source scripts/test_postgres.sh
kvl_start_test_postgres
"$bin" "$KVL_TEST_PG_URL" "$@"
