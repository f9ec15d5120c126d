#!/usr/bin/env bash
# run_page_test.sh KVLMP NODE_MODULES [SCREENSHOT]: the dashboard page test. Makes the known
# line in a temporary folder, serves it on 127.0.0.1, and drives Debian's chromium through the
# page (dashboard_page_test.cjs). Skips (exit 77) without chromium or node, unless CI is set.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kvlmp=$1
modules=$2
screenshot=${3:-}

chromium=$(command -v chromium || true)
if [ -z "$chromium" ] || ! command -v node >/dev/null || [ ! -d "$modules/puppeteer-core" ]; then
    echo "dashboard page test skipped: chromium, node or puppeteer-core missing (scripts/deps.sh installs them)" >&2
    [ -n "${CI:-}" ] && exit 1
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kvl-dashboard.XXXXXX")
serve_pid=
cleanup() {
    [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

db=$work/line.sqlite
bash "$here/../known_line.sh" "$kvlmp" "sqlite:$db" "$work/stations"

(cd "$work" && exec "$kvlmp" serve "sqlite:$db" --listen 127.0.0.1:0 2>"$work/serve.err") &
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
--pool 'sqlite:$db' --station st-A >/dev/null 2>&1"

KVL_NODE_MODULES=$modules KVL_CHROMIUM=$chromium KVL_DASHBOARD=$address KVL_LINE_DB=$db \
    KVL_NEW_JOB=$new_job KVL_SCREENSHOT=$screenshot HOME=$work \
    node "$here/dashboard_page_test.cjs"
