# Helpers for the guest's scenarios: result lines for the runner, waiting, host requests.
say() { echo "VMTEST $*"; }
fail() {
    echo "VMTEST FAIL $*"
    dmesg | tail -80 | sed 's/^/VMTEST DMESG /'
    exit 1
}
# Asks the runner for a QMP command (one line of JSON) and goes on at once.
qmp() { echo "VMTEST QMP $*"; }
# wait_for SECONDS COMMAND...: until the command succeeds.
wait_for() {
    local n=$1
    shift
    while [ "$n" -gt 0 ]; do
        "$@" >/dev/null 2>&1 && return 0
        sleep 1
        n=$((n - 1))
    done
    return 1
}
# The sd names whose USB device has this idVendor.
bridge_disks() {
    for b in /sys/block/sd*; do
        [ -e "$b" ] || continue
        d=$(readlink -f "$b/device")
        while [ "$d" != / ] && [ ! -e "$d/idVendor" ]; do d=$(dirname "$d"); done
        if [ "$(cat "$d/idVendor" 2>/dev/null)" = "${1:-3f2d}" ]; then basename "$b"; fi
    done
    return 0
}
count_bridges() { [ "$(bridge_disks | wc -l)" -ge "$1" ]; }
# run_kvlmp NAME ARGS...: kvlmp with its output as "<NAME>_OUT/_ERR" lines and "<NAME>_RC".
run_kvlmp() {
    local name=$1
    shift
    kvlmp "$@" >/tmp/$name.out 2>/tmp/$name.err
    local rc=$?
    report_kvlmp "$name" "$rc"
    return $rc
}
report_kvlmp() { # NAME RC
    sed "s/^/VMTEST ${1}_OUT /" /tmp/$1.out
    grep -v "%" /tmp/$1.err | tail -40 | sed "s/^/VMTEST ${1}_ERR /"
    say "${1}_RC" "$2"
}
show_log() {
    grep -i "format\|mkfs\|sfdisk\|partx\|mount\|changed\|refus\|guard\|stopp" /ws/log.txt |
        tail -40 | sed "s/^/VMTEST $1_LOG /"
}
stick_disk() {
    local s
    s=$(bridge_disks 46f4)
    [ -n "$s" ] && echo "$s"
}
mounted_kvlmp() { grep " /media/kvlmp" /proc/mounts; }
# The sd name of the device kvlmp lists at INDEX (the kernel's probe order is not the ports').
disk_of_index() {
    kvlmp --json list 2>/dev/null | grep "\"index\":$1," |
        sed 's/.*"interface_path":"\([^"]*\)".*/\1/' | sed 's|.*/||'
}
