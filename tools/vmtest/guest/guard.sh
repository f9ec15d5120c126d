# The guard: a bridge whose partition someone mounted is refused, naming the mount; the stick,
# with a partition mounted in the guest, is no device of the tool's.
. /scenarios/common.sh
wait_for 120 count_bridges 2 || fail "the bridges did not appear: $(ls /sys/block)"
wait_for 60 stick_disk || fail "no stick"
sleep 2
run_kvlmp first run 0 --steps fw,format --no-golden --partition GPT --fs exFAT
d=$(disk_of_index 0)
say DISK "$d"
for m in $(awk '$2 ~ "^/media/kvlmp/" {print $2}' /proc/mounts); do umount "$m"; done
mkdir -p /mnt/operator /mnt/stick
mount -t exfat /dev/${d}1 /mnt/operator || fail "cannot mount /dev/${d}1"
s=$(stick_disk)
mount -t exfat -o ro /dev/${s}1 /mnt/stick || fail "cannot mount the stick's /dev/${s}1"
say MOUNTED "$(grep /mnt/ /proc/mounts | tr '\n' ';')"
run_kvlmp mounted run 0 --steps format --partition GPT --fs exFAT
show_log mounted
say STILL_MOUNTED "$(grep -c /mnt/operator /proc/mounts)"
n=$(( $(printf '%d' "'$(echo $s | cut -c3)") - 96 ))
say STICK_PATH "$s \\\\.\\PHYSICALDRIVE$n"
run_kvlmp stick run "\\\\.\\PHYSICALDRIVE$n" --steps format --partition GPT --fs exFAT
show_log stick
umount /mnt/stick
umount /mnt/operator
