#!/usr/bin/env bash
# The operator window under a station's load: writes a fresh demo workspace in a scratch folder
# and runs bench_window_load there on Qt's offscreen platform (F5, then the demo job with F6, on
# DEVICES virtual bridges at line timing), RUNS times.
#
#   bench/window_load.sh [BIN] [DEVICES] [RUNS]
#
# BIN is the folder of kvlmp and bench_window_load (default build/release/bin, which needs
# KVL_BUILD_TESTS=ON for the benchmarks), DEVICES defaults to 64, RUNS to 1.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$(realpath "${1:-$root/build/release/bin}")"
devices="${2:-64}"
runs="${3:-1}"
for program in kvlmp bench_window_load; do
    [ -x "$bin/$program" ] || { echo "window_load: no $program in $bin (build it first)" >&2; exit 2; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "load before: $(uptime)"
for ((r = 0; r < runs; r++)); do
    rm -rf "$work/ws"
    (cd "$work" && "$bin/kvlmp" demo init ws >/dev/null)
    # The window's log and settings stay in the scratch workspace.
    (cd "$work/ws" && QT_QPA_PLATFORM=offscreen "$bin/bench_window_load" "$devices" 2>"$work/err") || {
        cat "$work/err" >&2
        exit 1
    }
done
echo "load after: $(uptime)"
