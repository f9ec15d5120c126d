# A private PostgreSQL server for the serial-pool tests, sourced by test.sh. It lives in a
# temporary folder, listens on a Unix socket in that folder only (no TCP port), and is stopped
# and removed when the calling shell exits. PostgreSQL refuses to run as root, so under root the
# server runs as the unprivileged user "nobody".
#
# Exports KVL_TEST_PG_URL (a superuser "kvl" with trust login on that socket, database
# "postgres"), KVL_TEST_PG_SPARE_URL (the same on a second server that is not running) and
# KVL_TEST_PG_CTL (a script: start|stop [main|spare], for the test that takes its server away in
# the middle of a job).

kvl_start_test_postgres() {
    local started=$SECONDS
    local bin
    bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
        echo "test.sh: PostgreSQL is not installed (scripts/deps.sh installs it)" >&2
        return 1
    fi
    # Under root the folder is in /tmp whatever TMPDIR says: "nobody" must be able to reach it.
    local base=${TMPDIR:-/tmp}
    [ "$(id -u)" -eq 0 ] && base=/tmp
    KVL_PG_DIR=$(mktemp -d "$base/kvl-pg.XXXXXX")
    local as=()
    if [ "$(id -u)" -eq 0 ]; then
        chown nobody "$KVL_PG_DIR"
        as=(runuser -u nobody --)
    fi
    trap kvl_stop_test_postgres EXIT
    "${as[@]}" "$bin/initdb" -D "$KVL_PG_DIR/data" -U kvl --auth=trust -E UTF8 >"$KVL_PG_DIR/initdb.log" 2>&1 ||
        { cat "$KVL_PG_DIR/initdb.log" >&2; return 1; }
    # A second cluster, a copy made before the first start, for the test that stops its server
    # in the middle of a job: the other pool tests keep theirs.
    cp -a "$KVL_PG_DIR/data" "$KVL_PG_DIR/spare"
    cat >"$KVL_PG_DIR/pgctl" <<CTL
#!/bin/sh
# pgctl start|stop [main|spare]: the main server on port 5432, the spare one on 5433, both only
# on the socket folder $KVL_PG_DIR.
case "\${2:-main}" in
    main) data="$KVL_PG_DIR/data"; port=5432 ;;
    spare) data="$KVL_PG_DIR/spare"; port=5433 ;;
    *) echo "pgctl: unknown server \$2" >&2; exit 2 ;;
esac
exec ${as[*]} "$bin/pg_ctl" -D "\$data" -l "\$data.log" -w -t 60 -m fast \\
    -o "-k $KVL_PG_DIR -p \$port -c listen_addresses= -c max_connections=200 -c fsync=off" "\$1" >/dev/null
CTL
    chmod 755 "$KVL_PG_DIR/pgctl"
    "$KVL_PG_DIR/pgctl" start || { cat "$KVL_PG_DIR/data.log" >&2; return 1; }
    export KVL_TEST_PG_URL="postgresql://kvl@/postgres?host=$KVL_PG_DIR"
    export KVL_TEST_PG_SPARE_URL="postgresql://kvl@/postgres?host=$KVL_PG_DIR&port=5433"
    export KVL_TEST_PG_CTL="$KVL_PG_DIR/pgctl"
    echo "test.sh: PostgreSQL for the pool tests on $KVL_PG_DIR ($((SECONDS - started)) s)" >&2
}

kvl_stop_test_postgres() {
    [ -n "${KVL_PG_DIR:-}" ] || return 0
    "$KVL_PG_DIR/pgctl" stop 2>/dev/null || true
    "$KVL_PG_DIR/pgctl" stop spare 2>/dev/null || true
    rm -rf "$KVL_PG_DIR"
    KVL_PG_DIR=
}
