# The stranger takes the bridge's name: while the first bridge restarts after its firmware
# write, the stick is plugged in (QMP) and the kernel gives it the bridge's old sd name. The
# job must not touch the stick: it finds the bridge under its new name, or stops with "device
# changed". The runner checks the stick's image byte for byte.
. /scenarios/common.sh
wait_for 120 count_bridges 2 || fail "the bridges did not appear: $(ls /sys/block)"
sleep 2
old=$(disk_of_index 0)
say OLD "$old"
kvlmp run 0 --steps fw,format,preload --no-golden --partition GPT --fs exFAT \
    >/tmp/job.out 2>/tmp/job.err &
pid=$!
n=0
while [ -e /sys/block/$old ] && kill -0 $pid 2>/dev/null && [ $n -lt 3000 ]; do
    sleep 0.2
    n=$((n + 1))
done
if [ -e /sys/block/$old ]; then
    wait $pid
    report_kvlmp job $?
    show_log job
    fail "the bridge never restarted"
fi
qmp '{"execute":"device_add","arguments":{"driver":"usb-storage","drive":"stick","id":"stick","bus":"xhci.0","port":"5"}}'
wait_for 60 stick_disk || fail "the stick did not appear"
say STICK "$(stick_disk)"
wait $pid
report_kvlmp job $?
show_log job
say BRIDGES_AFTER $(bridge_disks)
say STICK_AFTER "$(stick_disk)"
mounted_kvlmp | sed 's/^/VMTEST MOUNTED /'
