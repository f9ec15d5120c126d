#!/usr/bin/env bash
# The line dashboard under load: makes the known line of the dashboard tests in a temporary
# SQLite database, serves it with kvlmp serve on 127.0.0.1 (never another address), and puts
# bench_dashboard_load's clients on it (default 200 clients for 30 seconds). Fails on any error.
#
#   bench/dashboard_load.sh [--clients N] [--seconds S]
#
# KVL_BENCH_BIN names the folder of kvlmp and bench_dashboard_load (default build/asan/bin).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${KVL_BENCH_BIN:-build/asan/bin}")
work=$(mktemp -d "${TMPDIR:-/tmp}/kvl-dashboard-load.XXXXXX")
serve_pid=
cleanup() {
    [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

db=$work/line.sqlite
bash tests/linedashboard/known_line.sh "$bin/kvlmp" "sqlite:$db" "$work/stations"
(cd "$work" && exec "$bin/kvlmp" serve "sqlite:$db" --listen 127.0.0.1:0 --per-address 1024 2>"$work/serve.err") &
serve_pid=$!
port=
for _ in $(seq 1 600); do
    port=$(grep -o 'http://127.0.0.1:[0-9]*/' "$work/serve.err" | grep -o '[0-9]*/$' | tr -d / || true)
    [ -n "$port" ] && break
    kill -0 "$serve_pid" 2>/dev/null || { cat "$work/serve.err" >&2; exit 1; }
    sleep 0.1
done
[ -n "$port" ] || { echo "kvlmp serve did not start" >&2; exit 1; }
"$bin/bench_dashboard_load" "$port" "$@"
