# A bridge pulled (QMP device_del) while its firmware is written fails that device with its
# cause; the other bridge passes.
. /scenarios/common.sh
wait_for 120 count_bridges 2 || fail "the bridges did not appear: $(ls /sys/block)"
sleep 2
kvlmp run --steps fw --no-golden --parallel >/tmp/job.out 2>/tmp/job.err &
pid=$!
n=0
until grep -q 'PHYSICALDRIVE2 .*[1-9][0-9]% UPDATING' /tmp/job.err; do
    kill -0 $pid 2>/dev/null || break
    sleep 0.2
done
say PULL "$(grep PHYSICALDRIVE2 /tmp/job.err | tail -1)"
qmp '{"execute":"device_del","arguments":{"id":"bridge2"}}'
wait $pid
report_kvlmp job $?
show_log job
say BRIDGES_AFTER $(bridge_disks)
