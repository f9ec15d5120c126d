# SIGTERM to kvlmp while it copies the preload: no mount is left behind, and the next start
# finds nothing stale (list, then a format and preload on the same bridge passes).
. /scenarios/common.sh
wait_for 120 count_bridges 2 || fail "the bridges did not appear: $(ls /sys/block)"
sleep 2
dd if=/dev/urandom of=/ws/preload/big.bin bs=1M count=64 2>/dev/null
kvlmp run 0 --steps fw,format,preload --no-golden --partition GPT --fs exFAT \
    >/tmp/job.out 2>/tmp/job.err &
pid=$!
wait_for 600 mounted_kvlmp || fail "the volume was never mounted"
sleep 2
say KILL "$(mounted_kvlmp)"
kill -TERM $pid
wait $pid
report_kvlmp job $?
show_log job
mounted_kvlmp | sed 's/^/VMTEST LEFT_MOUNTED /'
say MOUNTS_AFTER "$(mounted_kvlmp | wc -l)"
rm -f /ws/preload/big.bin
run_kvlmp list list
run_kvlmp again run 0 --steps format,preload --partition GPT --fs exFAT
show_log again
mounted_kvlmp | sed 's/^/VMTEST AGAIN_MOUNTED /'
