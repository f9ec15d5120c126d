# Builds the guest's initramfs for ./vmtest.sh: busybox, kvlmp and the programs it calls with
# the libraries ldd names, the kernel modules of the USB storage stack and of the file systems,
# a demo workspace and the scenarios. Sourced; kvl_vm_initramfs ROOT BIN KVER OUT.

kvl_vm_copy_program() { # DEST PROGRAM [AS]: the program (at AS, else its own path) and its libraries
    local dest=$1 prog=$2 as=${3:-$2} lib
    mkdir -p "$dest$(dirname "$as")"
    cp -L "$prog" "$dest$as"
    for lib in $(ldd "$prog" 2>/dev/null | grep -o '/[^ ]*'); do
        [ -e "$dest$lib" ] && continue
        mkdir -p "$dest$(dirname "$lib")"
        cp -L "$lib" "$dest$lib"
    done
}

kvl_vm_initramfs() {
    local root=$1 bin=$2 kver=$3 out=$4
    local stage
    stage="$(dirname "$out")/initramfs"
    rm -rf "$stage"
    mkdir -p "$stage"/{bin,sbin,usr/bin,usr/sbin,proc,sys,dev,tmp,run,mnt,etc,root,lib64}
    cp /bin/busybox "$stage/bin/busybox"
    local applet
    for applet in $("$stage/bin/busybox" --list); do
        [ -e "$stage/bin/$applet" ] || ln -s busybox "$stage/bin/$applet"
    done
    local prog
    kvl_vm_copy_program "$stage" "$bin/kvlmp" /usr/bin/kvlmp
    for prog in /usr/sbin/sfdisk /usr/bin/partx /usr/sbin/blkid /usr/bin/mount /usr/bin/umount \
        /usr/sbin/mkfs.exfat /usr/sbin/mkfs.ntfs /usr/bin/ntfs-3g /usr/bin/sha256sum; do
        kvl_vm_copy_program "$stage" "$prog"
    done
    # The production records' SQLite driver, a Qt plug-in kvlmp loads by name.
    for prog in /usr/lib/x86_64-linux-gnu/qt5/plugins/sqldrivers/libqsqlite.so; do
        [ -e "$prog" ] && kvl_vm_copy_program "$stage" "$prog"
    done
    # Modules and what they need, then modules.dep for busybox modprobe.
    local moddir=/lib/modules/$kver mod dep
    local wanted="usb-storage xhci-pci xhci-hcd sd_mod sg exfat ntfs3 fuse"
    for mod in $wanted; do
        local path
        path=$(grep -E "(^|/)${mod//-/[-_]}\.ko(\.[a-z]+)?:" "$moddir/modules.dep" | head -1 | cut -d: -f1 || true)
        [ -n "$path" ] || { echo "vmtest: no module $mod in $kver (left out)" >&2; continue; }
        for dep in $path $(grep -E "^$path:" "$moddir/modules.dep" | cut -d: -f2 || true); do
            mkdir -p "$stage/lib/modules/$kver/$(dirname "$dep")"
            cp "$moddir/$dep" "$stage/lib/modules/$kver/$dep"
        done
    done
    cp "$moddir/modules.order" "$moddir/modules.builtin" "$stage/lib/modules/$kver/" 2>/dev/null || true
    /bin/busybox depmod -b "$stage" "$kver"
    # The demo workspace, made here so that the guest does not spend its slow time on it.
    (cd "$stage/tmp" && "$bin/kvlmp" demo init "$stage/ws" >/dev/null)
    rm -f "$stage/tmp/log.txt"
    mkdir -p "$stage/scenarios"
    cp "$root"/tools/vmtest/guest/*.sh "$stage/scenarios/"
    cp "$root/tools/vmtest/guest/init" "$stage/init"
    chmod +x "$stage/init"
    (cd "$stage" && find . | /bin/busybox cpio -o -H newc 2>/dev/null | gzip -1 >"$out")
}
