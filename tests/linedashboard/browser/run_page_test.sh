#!/usr/bin/env bash
# run_page_test.sh KVLMP NODE_MODULES [SCREENSHOT] [sqlite|postgresql]: the dashboard page
# test. Makes the known line (in a temporary SQLite file, or in a database of its own on the
# test PostgreSQL server of KVL_TEST_PG_URL, served through a role that can only read), serves
# it on 127.0.0.1, and drives Debian's chromium through the page (dashboard_page_test.cjs).
# Skips (exit 77) without chromium, node or the server, unless CI is set.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kvlmp=$1
modules=$2
screenshot=${3:-}
backend=${4:-sqlite}

chromium=$(command -v chromium || true)
if [ -z "$chromium" ] || ! command -v node >/dev/null || [ ! -d "$modules/puppeteer-core" ]; then
    echo "dashboard page test skipped: chromium, node or puppeteer-core missing (scripts/deps.sh installs them)" >&2
    [ -n "${CI:-}" ] && exit 1
    exit 77
fi

if [ "$backend" = postgresql ] && [ -z "${KVL_TEST_PG_URL:-}" ]; then
    echo "dashboard page test on PostgreSQL skipped: KVL_TEST_PG_URL is not set (./test.sh starts a server)" >&2
    [ -n "${CI:-}" ] && exit 1
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kvl-dashboard.XXXXXX")
serve_pid=
pg_name=
psql_admin() {
    local bin
    bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
    # KVL_TEST_PG_URL is postgresql://kvl@/postgres?host=SOCKET_DIR
    "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "${KVL_TEST_PG_URL#*host=}" -U kvl -d "${1:-postgres}" -c "$2" >/dev/null
}
cleanup() {
    [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
    if [ -n "$pg_name" ]; then
        psql_admin postgres "DROP DATABASE IF EXISTS $pg_name WITH (FORCE)" || true
        psql_admin postgres "DROP ROLE IF EXISTS ${pg_name}_reader" || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

if [ "$backend" = postgresql ]; then
    pg_name=kvl_page_$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
    socket=${KVL_TEST_PG_URL#*host=}
    psql_admin postgres "CREATE DATABASE $pg_name"
    line_url="postgresql://kvl@/$pg_name?host=$socket"
    bash "$here/../known_line.sh" "$kvlmp" "$line_url" "$work/stations"
    # The dashboard's role, as the README tells a line to make it.
    psql_admin postgres "CREATE ROLE ${pg_name}_reader LOGIN"
    psql_admin postgres "GRANT CONNECT ON DATABASE $pg_name TO ${pg_name}_reader"
    psql_admin "$pg_name" "GRANT USAGE ON SCHEMA public TO ${pg_name}_reader;
        GRANT SELECT ON kvl_schema, kvl_series, kvl_serials, kvl_records TO ${pg_name}_reader"
    serve_url="postgresql://${pg_name}_reader@/$pg_name?host=$socket"
    db=
else
    db=$work/line.sqlite
    line_url="sqlite:$db"
    serve_url=$line_url
    bash "$here/../known_line.sh" "$kvlmp" "$line_url" "$work/stations"
fi

(cd "$work" && exec "$kvlmp" serve "$serve_url" --listen 127.0.0.1:0 2>"$work/serve.err") &
serve_pid=$!
address=
for _ in $(seq 1 600); do
    address=$(grep -o 'http://127.0.0.1:[0-9]*/' "$work/serve.err" || true)
    [ -n "$address" ] && break
    kill -0 "$serve_pid" 2>/dev/null || { cat "$work/serve.err" >&2; exit 1; }
    sleep 0.1
done
[ -n "$address" ] || { echo "kvlmp serve did not start" >&2; cat "$work/serve.err" >&2; exit 1; }

# One more job at station st-A: two chips that pass.
new_job="cd '$work/stations/st-A' && '$kvlmp' --simulate KVL4410B-CG,KVL4410B-CG --sim-state sim-more \
run --steps fw,pg --fw fw_s03_v1.30.12.bin --cfg configure/KVL4410B_CG.cfg --no-golden --no-uuid \
--pool '$line_url' --station st-A >/dev/null 2>&1"

KVL_NODE_MODULES=$modules KVL_CHROMIUM=$chromium KVL_DASHBOARD=$address KVL_LINE_DB=$db \
    KVL_NEW_JOB=$new_job KVL_SCREENSHOT=$screenshot HOME=$work \
    node "$here/dashboard_page_test.cjs"
