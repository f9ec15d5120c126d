#!/usr/bin/env bash
# `kvlmp list` on a station of virtual bridges with line timing, against the device time it
# needs. The list's own cost shows as the difference between line timing and instant timing on
# the same bridges (process start-up and the virtual bridges' state files cost the same in
# both); the device time is the busiest bridge's share of the requests the list sends, each a
# USB round trip (1.5 ms) plus its transfer at 40 MB/s, as the line profile of sim/src/timing.cpp
# has them. The list asks all bridges at once, so the ratio is the goal, not the sum.
#
#   bench/kvlmp_list.sh [KVLMP] [DEVICES] [RUNS]
#
# KVLMP defaults to build/release/bin/kvlmp, DEVICES to 64, RUNS to 5.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kvlmp="$(realpath "${1:-$root/build/release/bin/kvlmp}")"
devices="${2:-64}"
runs="${3:-5}"
[ -x "$kvlmp" ] || { echo "kvlmp_list: no kvlmp at $kvlmp (build it first)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
sim=(--simulate "$devices" --sim-state "$work/state")
# The bridges' state files exist from the first run on: every measured run reads them.
"$kvlmp" "${sim[@]}" list >/dev/null
found="$("$kvlmp" "${sim[@]}" --sim-timing line --record "$work/trace" list | wc -l)"
[ "$found" -eq "$devices" ] || { echo "kvlmp_list: $found of $devices bridges listed" >&2; exit 1; }

median_wall() {
    for ((r = 0; r < runs; r++)); do
        /usr/bin/time -f '%e' -o "$work/time" "$kvlmp" "${sim[@]}" "$@" list >/dev/null
        cat "$work/time"
    done | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
line="$(median_wall --sim-timing line)"
instant="$(median_wall --sim-timing instant)"
device="$(python3 - "$work/trace" <<'PY'
import collections, json, sys
busy = collections.Counter()
for text in open(sys.argv[1]):
    entry = json.loads(text)
    if entry.get("t") == "scsi":
        busy[entry["path"]] += 0.0015 + entry.get("length", 0) / 40e6
print(f"{max(busy.values()):.4f} {len(busy)}")
PY
)"
read -r busiest asked <<<"$device"
echo "kvlmp list, $devices bridges, line timing; load: $(uptime | sed 's/.*load average: //')"
awk -v l="$line" -v i="$instant" -v d="$busiest" -v n="$asked" 'BEGIN {
    printf "wall with line timing          %8.3f s\n", l
    printf "wall with instant bridges      %8.3f s\n", i
    printf "time the bridges added         %8.3f s\n", l - i
    printf "busiest bridge'\''s request time  %8.3f s (of %d bridges asked)\n", d, n
    printf "added / device time            %8.2f\n", (l - i) / d
}'
