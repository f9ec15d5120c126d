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
    tail -40 /tmp/$name.err | sed "s/^/VMTEST ${name}_ERR /"
    say "${name}_RC" "$rc"
    return $rc
}
check_volumes() { # NAME FS
    local n=0 src dir fstype
    while read -r src dir fstype _; do
        case "$dir" in /media/kvlmp/*) ;; *) continue ;; esac
        n=$((n + 1))
        say "$1_MOUNT" "$src $dir $fstype"
        tree_sums "$dir" >/tmp/vol.sums
        if cmp -s /tmp/vol.sums /tmp/preload.sums; then
            say "$1_READBACK" "$src ok"
        else
            say "$1_READBACK" "$src differs"
            diff /tmp/preload.sums /tmp/vol.sums | head -5 | sed "s/^/VMTEST $1_DIFF /"
        fi
        blkid -p -o export "$src" | tr '\n' ' ' | sed "s/^/VMTEST $1_BLKID /"
        echo
    done </proc/mounts
    say "$1_MOUNTS" "$n"
}
run_job job1 --steps fw,pg,format,preload --golden --inc-serial --uuid --partition gpt --fs exFAT \
    --no-force-usb2 --csv
check_volumes job1
for d in $(bridge_disks); do
    say JOB1_PTTYPE "$d $(blkid -p -o value -s PTTYPE /dev/$d)"
done
# Let go of the volumes before the next job formats one of them.
for dir in $(awk '$2 ~ "^/media/kvlmp/" {print $2}' /proc/mounts); do umount "$dir"; done
run_job job2 0 --steps format,preload --partition mbr --fs NTFS
check_volumes job2
d=$(bridge_disks | head -1)
say JOB2_PTTYPE "$d $(blkid -p -o value -s PTTYPE /dev/$d)"
kvlmp --json list | sed 's/^/VMTEST JSON /'
