#!/usr/bin/env bash
# known_line.sh KVLMP URL DIR: the records of a known production line, made by running jobs on
# virtual bridges (stations in DIR/st-A, st-B, st-C) against the line database URL:
#
#   st-A  4 chips, fw+pg with eFuse UUIDs: all pass          serials 2..5
#   st-B  2 chips without firmware, pg: both fail at pg       serials 6, 7 void
#         the same chips again, fw+pg: both pass              serials 8, 9
#   st-C  2 chips whose commands fail now and then (seeded), fw+pg: both fail at fw, no serial
#
# So: 8 chips, first-pass yield 4/8, last-pass yield 6/8, failing steps pg 2 and fw 2, series
# line1 with 8 serials issued, 2 void, next 4410BCG+000010.
set -euo pipefail
kvlmp=$1
url=$2
dir=$3
chip=KVL4410B-CG
fw=fw_s03_v1.30.12.bin
cfg=configure/KVL4410B_CG.cfg

station() {
    local name=$1
    shift
    (cd "$dir/$name" && "$kvlmp" "$@" --station "$name" >>"$dir/$name/jobs.out" 2>>"$dir/$name/jobs.err")
}

mkdir -p "$dir"
# kvlmp writes log.txt in its working folder: never the caller's.
for s in st-A st-B st-C; do
    (cd "$dir" && "$kvlmp" demo init "$s" >/dev/null 2>&1)
done
(cd "$dir/st-A" && "$kvlmp" pool init "$url" --series line1 --from-cfg "$cfg" >/dev/null 2>&1)

job=(run --cfg "$cfg" --no-golden --parallel --pool "$url")
station st-A --simulate "$chip,$chip,$chip,$chip" "${job[@]}" --steps fw,pg --fw "$fw" --uuid
# Exit status 1: devices failed, as this station is meant to show. The chips never come back
# from the restart after their page is written, so the page step fails and its serials go void.
station st-B --simulate "$chip,$chip" --sim-faults seed=1,noreturn=1 "${job[@]}" --steps pg \
    --fw "$fw" --no-uuid --force-disconnect || [ $? -eq 1 ]
station st-B --simulate "$chip,$chip" "${job[@]}" --steps fw,pg --fw "$fw" --no-uuid
station st-C --simulate "$chip,$chip" --sim-faults seed=5,io=0.05 "${job[@]}" --steps fw,pg \
    --fw "$fw" --no-uuid || [ $? -eq 1 ]
