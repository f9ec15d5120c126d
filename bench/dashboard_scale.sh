#!/usr/bin/env bash
# The line dashboard at scale: fills a pool with a year of a 50-station line (bench_pool_fill,
# default 5,000,000 records), serves it with kvlmp serve on 127.0.0.1 and puts
# bench_dashboard_load's clients on it (default 200 clients for 30 seconds).
#
#   bench/dashboard_scale.sh sqlite|postgresql [--records N] [--clients N] [--seconds S]
#
# PostgreSQL: a private server in a temporary folder (scripts/test_postgres.sh), the dashboard
# logging in as a role that can only read. KVL_BENCH_BIN names the folder of the programs
# (default build/asan/bin).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${KVL_BENCH_BIN:-build/asan/bin}")
kind=${1:-sqlite}
shift || true
records=5000000
load=()
while [ $# -gt 0 ]; do
    case "$1" in
        --records) records=$2; shift 2 ;;
        *) load+=("$1"); shift ;;
    esac
done
work=$(mktemp -d "${TMPDIR:-/tmp}/kvl-dashboard-scale.XXXXXX")
serve_pid=
cleanup() {
    [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

if [ "$kind" = postgresql ]; then
    source scripts/test_postgres.sh
    kvl_start_test_postgres
    trap 'cleanup; kvl_stop_test_postgres' EXIT
    url=$KVL_TEST_PG_URL
    "$bin/bench_pool_fill" "$url" --records "$records"
    psql=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)/psql
    "$psql" "host=$KVL_PG_DIR user=kvl dbname=postgres" -q -c \
        "CREATE ROLE dashboard LOGIN; GRANT SELECT ON kvl_schema, kvl_series, kvl_serials, kvl_records, kvl_pool, kvl_leases TO dashboard;"
    serve_url="postgresql://dashboard@/postgres?host=$KVL_PG_DIR"
else
    url=sqlite:$work/line.sqlite
    "$bin/bench_pool_fill" "$url" --records "$records"
    serve_url=$url
fi
(cd "$work" && exec "$bin/kvlmp" serve "$serve_url" --listen 127.0.0.1:0 --per-address 1024 2>"$work/serve.err") &
serve_pid=$!
port=
for _ in $(seq 1 600); do
    port=$(grep -o 'http://127.0.0.1:[0-9]*/' "$work/serve.err" | grep -o '[0-9]*/$' | tr -d / || true)
    [ -n "$port" ] && break
    kill -0 "$serve_pid" 2>/dev/null || { cat "$work/serve.err" >&2; exit 1; }
    sleep 0.1
done
[ -n "$port" ] || { echo "kvlmp serve did not start" >&2; exit 1; }
"$bin/bench_dashboard_load" "$port" --serial FILL+0000012345 "${load[@]}"
