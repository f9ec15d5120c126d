# A private PostgreSQL server for the serial-pool tests, sourced by test.sh. It lives in a
# temporary folder, listens on a Unix socket in that folder only (no TCP port), and is stopped
# and removed when the calling shell exits. PostgreSQL refuses to run as root, so under root the
# server runs as the unprivileged user "nobody".
#
# Exports KVL_TEST_PG_URL (a superuser "kvl" with trust login on that socket, database
# "postgres") and KVL_TEST_PG_CTL (a script taking start or stop, for tests that take the
# server away in the middle of a job).

kvl_start_test_postgres() {
    local started=$SECONDS
    local bin
    bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
        echo "test.sh: PostgreSQL is not installed (scripts/deps.sh installs it)" >&2
        return 1
    fi
    KVL_PG_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kvl-pg.XXXXXX")
    local as=()
    if [ "$(id -u)" -eq 0 ]; then
        chown nobody "$KVL_PG_DIR"
        as=(runuser -u nobody --)
    fi
    trap kvl_stop_test_postgres EXIT
    "${as[@]}" "$bin/initdb" -D "$KVL_PG_DIR/data" -U kvl --auth=trust -E UTF8 >"$KVL_PG_DIR/initdb.log" 2>&1 ||
        { cat "$KVL_PG_DIR/initdb.log" >&2; return 1; }
    cat >"$KVL_PG_DIR/pgctl" <<CTL
#!/bin/sh
# start | stop the test server
exec ${as[*]} "$bin/pg_ctl" -D "$KVL_PG_DIR/data" -l "$KVL_PG_DIR/server.log" -w -t 60 -m fast \\
    -o "-k $KVL_PG_DIR -c listen_addresses= -c max_connections=200 -c fsync=off" "\$1" >/dev/null
CTL
    chmod 755 "$KVL_PG_DIR/pgctl"
    "$KVL_PG_DIR/pgctl" start || { cat "$KVL_PG_DIR/server.log" >&2; return 1; }
    export KVL_TEST_PG_URL="postgresql://kvl@/postgres?host=$KVL_PG_DIR"
    export KVL_TEST_PG_CTL="$KVL_PG_DIR/pgctl"
    echo "test.sh: PostgreSQL for the pool tests on $KVL_PG_DIR ($((SECONDS - started)) s)" >&2
}

kvl_stop_test_postgres() {
    [ -n "${KVL_PG_DIR:-}" ] || return 0
    "$KVL_PG_DIR/pgctl" stop 2>/dev/null || true
    rm -rf "$KVL_PG_DIR"
    KVL_PG_DIR=
}
