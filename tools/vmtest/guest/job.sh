# A production job on the two bridges: firmware in golden mode, PG with serial increment, eFuse
# UUID, format GPT/exFAT and preload; then a second job formats the first bridge MBR/NTFS with
# the preload again. The volumes are read back here and compared with the preload folder.
. /scenarios/common.sh
wait_for 120 count_bridges 2 || fail "the bridges did not appear: $(ls /sys/block)"
sleep 2
say DISKS_BEFORE $(bridge_disks)
tree_sums() { (cd "$1" && find . -type f | sort | xargs sha256sum); }
tree_sums /ws/preload >/tmp/preload.sums
say PRELOAD_FILES "$(wc -l </tmp/preload.sums)"

run_job() { # NAME ARGS...
    local name=$1
    shift
    kvlmp run "$@" >/tmp/$name.out 2>/tmp/$name.err
    local rc=$?
    sed "s/^/VMTEST ${name}_OUT /" /tmp/$name.out
    grep -v "%" /tmp/$name.err | tail -40 | sed "s/^/VMTEST ${name}_ERR /"
    say "${name}_RC" "$rc"
    return $rc
}
check_volumes() { # NAME DISK...: mounts each disk's partition read-only and compares
    local name=$1 n=0 src dir=/mnt/check fstype d
    shift
    grep /media/kvlmp /proc/mounts | sed "s/^/VMTEST ${name}_LEFT_MOUNTED /"
    for d in "$@"; do
        src=$(ls -d /sys/block/$d/$d* 2>/dev/null | head -1)
        [ -n "$src" ] || { say "${name}_READBACK" "/dev/$d no partition"; continue; }
        src=/dev/$(basename "$src")
        fstype=$(blkid -p -o value -s TYPE "$src")
        mkdir -p $dir
        case "$fstype" in
        ntfs) ntfs-3g -o ro "$src" $dir ;;
        *) mount -t "$fstype" -o ro "$src" $dir ;;
        esac || { say "${name}_READBACK" "$src cannot mount $fstype"; continue; }
        n=$((n + 1))
        say "${name}_MOUNT" "$src $dir $fstype"
        tree_sums "$dir" >/tmp/vol.sums
        if cmp -s /tmp/vol.sums /tmp/preload.sums; then
            say "${name}_READBACK" "$src ok"
        else
            say "${name}_READBACK" "$src differs"
            diff /tmp/preload.sums /tmp/vol.sums | head -5 | sed "s/^/VMTEST ${name}_DIFF /"
        fi
        blkid -p -o export "$src" | tr '\n' ' ' | sed "s/^/VMTEST ${name}_BLKID /"
        echo
        umount $dir
    done
    say "${name}_MOUNTS" "$n"
}
show_log() {
    grep -i "format\|mkfs\|sfdisk\|partx\|mount\|changed\|refus\|guard" /ws/log.txt | tail -40 |
        sed "s/^/VMTEST $1_LOG /"
}
run_job job1 --steps fw,pg,format,preload --golden --inc-serial --uuid --partition GPT --fs exFAT \
    --no-force-usb2 --csv
show_log job1
check_volumes job1 $(bridge_disks)
for d in $(bridge_disks); do
    say JOB1_PTTYPE "$d $(blkid -p -o value -s PTTYPE /dev/$d)"
done
run_job job2 0 --steps format,preload --partition MBR --fs NTFS
show_log job2
d=$(disk_of_index 0)
check_volumes job2 $d
say JOB2_PTTYPE "$d $(blkid -p -o value -s PTTYPE /dev/$d)"
kvlmp --json list | sed 's/^/VMTEST JSON /'
dmesg | grep -E "USB disconnect|new (SuperSpeed|high-speed)|\] sd |Attached SCSI|logical blocks|sd[a-z]+: sd" |
    tail -60 | sed 's/^/VMTEST KERNEL /'
