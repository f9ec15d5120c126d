#!/usr/bin/env bash
# Runs the same production job (firmware + PG with serial increment + eFuse UUID) through kvlmp
# on 1, 8, 16, 32 and 64 fresh virtual bridges with line timing, and prints per device count the
# median wall time, wall(N)/wall(1), the CPU time and the peak memory of the kvlmp process.
# Flash programming happens inside each bridge, so wall(N)/wall(1) should stay close to 1.
#
#   bench/kvlmp_scaling.sh [KVLMP] [RUNS] [COUNTS]
#
# KVLMP defaults to build/release/bin/kvlmp, RUNS (per device count) to 3, COUNTS to "1 8 16 32 64".
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kvlmp="$(realpath "${1:-$root/build/release/bin/kvlmp}")"
runs="${2:-3}"
counts="${3:-1 8 16 32 64}"
model="KVL4410B-CG"

[ -x "$kvlmp" ] || { echo "kvlmp_scaling: no kvlmp at $kvlmp (build it first)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "kvlmp_scaling: needs /usr/bin/time (Debian package time)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# kvlmp writes its log.txt into the working directory: keep it in the scratch folder.
(cd "$work" && "$kvlmp" demo init "$work/ws" >/dev/null)

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%8s %10s %10s %10s %12s\n' devices "wall (s)" "wall/w1" "cpu (s)" "peak (MB)"
wall_one=""
for n in $counts; do
    spec="$(printf "$model,%.0s" $(seq "$n"))"
    spec="${spec%,}"
    : >"$work/walls"
    : >"$work/cpus"
    : >"$work/peaks"
    for ((r = 0; r < runs; r++)); do
        state="$work/state-$n-$r" # fresh chips every run: the eFuse UUID burns once
        (
            cd "$work/ws"
            /usr/bin/time -f '%e %U %S %M' -o "$work/time" \
                "$kvlmp" --simulate "$spec" --sim-state "$state" --sim-timing line \
                run --steps fw,pg --parallel --no-golden --inc-serial --uuid --no-csv \
                >"$work/out" 2>"$work/err"
        ) || {
            echo "kvlmp_scaling: the job on $n devices failed:" >&2
            cat "$work/out" "$work/err" >&2
            exit 1
        }
        passed="$(grep -c PASS "$work/out" || true)"
        if [ "$passed" -ne "$n" ]; then
            echo "kvlmp_scaling: $passed of $n devices passed" >&2
            cat "$work/out" >&2
            exit 1
        fi
        read -r wall user sys peak <"$work/time"
        echo "$wall" >>"$work/walls"
        echo "$user $sys" | awk '{ print $1 + $2 }' >>"$work/cpus"
        echo "$peak" >>"$work/peaks"
        rm -rf "$state"
    done
    wall="$(median <"$work/walls")"
    cpu="$(median <"$work/cpus")"
    peak_kb="$(median <"$work/peaks")"
    [ -n "$wall_one" ] || wall_one="$wall"
    awk -v n="$n" -v w="$wall" -v w1="$wall_one" -v c="$cpu" -v p="$peak_kb" \
        'BEGIN { printf "%8d %10.2f %10.2f %10.2f %12.1f\n", n, w, w / w1, c, p / 1024 }'
done
echo "medians of $runs runs each; the machine's load shows in the wall times, less in the ratios"
