# Boots, waits a little and shows what the kernel made of the USB devices (for debugging).
. /scenarios/common.sh
sleep "${1:-15}"
ls -l /sys/block | sed 's/^/VMTEST BLOCK /'
dmesg | grep -v "ACPI\|PCI\|pci" | tail -150 | sed 's/^/VMTEST DMESG /'
