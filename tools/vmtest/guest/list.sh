# kvlmp list shows the two bridges with their hub port and sd/sg names, and not the stick.
. /scenarios/common.sh
wait_for 120 count_bridges 2 || fail "the bridges did not appear: $(ls /sys/block)"
sleep 2
say DISKS $(ls /sys/block | tr '\n' ' ')
for b in $(bridge_disks); do say BRIDGE "$b $(readlink -f /sys/block/$b)"; done
kvlmp list >/tmp/list.txt 2>/tmp/list.err
rc=$?
sed 's/^/VMTEST LIST /' /tmp/list.txt
sed 's/^/VMTEST LISTERR /' /tmp/list.err
kvlmp --json list >/tmp/list.json 2>/dev/null
sed 's/^/VMTEST JSON /' /tmp/list.json
say RC "$rc"
for b in $(bridge_disks); do say SG "$b $(ls /sys/block/$b/device/scsi_generic)"; done
[ "$rc" = 0 ] || fail "kvlmp list ended with $rc"
