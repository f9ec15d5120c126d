#!/usr/bin/env bash
# The native Linux backend on a real Linux kernel: each virtual bridge becomes a USB device
# (kvl-usbfront, usbredir) in a QEMU guest running Debian's kernel, beside a plain QEMU USB
# stick as the stranger; kvlmp runs natively in the guest, without --simulate.
#
#   ./vmtest.sh                 every scenario
#   ./vmtest.sh list job ...    the ones named (tools/vmtest/scenarios.py lists them)
#
# Installs its Debian packages, builds the release kvlmp and kvl-usbfront in build/release, an
# initramfs in build/vmtest, then runs one virtual machine at a time. Prints each scenario's
# result and wall time; the exit code is 0 when all passed. Work files: build/vmtest/<scenario>.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/scripts/deps.sh"
source "$here/tools/vmtest/initramfs.sh"
start=$SECONDS

kvl_install_deps
kvl_install_packages qemu-system-x86 linux-image-amd64 busybox-static libusbredirparser-dev \
    exfatprogs ntfs-3g fdisk util-linux python3 kmod

kvl_configure_release "$here"
cmake --build "$here/build/release" --target kvlmp kvl-usbfront
bin="$here/build/release/bin"

kernel=$(ls -1 /boot/vmlinuz-* | sort -V | tail -1)
kver=${kernel#/boot/vmlinuz-}
work="$here/build/vmtest"
mkdir -p "$work"
# Debian's kernel image is readable by root only: QEMU gets a copy it can read.
if [ ! -r "$kernel" ]; then
    sudo cp "$kernel" "$work/vmlinuz"
    sudo chown "$(id -u):$(id -g)" "$work/vmlinuz"
    kernel="$work/vmlinuz"
fi
kvl_vm_initramfs "$here" "$bin" "$kver" "$work/initrd.gz"
kvl_stage_done vmtest-setup "$start"

if [ $# -eq 0 ]; then
    set -- $(python3 -c "import sys; sys.path.insert(0, '$here/tools/vmtest'); import scenarios; print(' '.join(scenarios.SCENARIOS))")
fi
failed=0
for scenario in "$@"; do
    t=$SECONDS
    python3 "$here/tools/vmtest/vmrun.py" "$scenario" --work "$work" --kernel "$kernel" \
        --initrd "$work/initrd.gz" --front "$bin/kvl-usbfront" || failed=1
    kvl_stage_done "vmtest-$scenario" "$t"
done
kvl_stage_done vmtest "$start"
exit $failed
