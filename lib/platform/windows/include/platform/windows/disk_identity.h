#pragma once
// Proof that a disk number still stands for the disk the job identified. A drive number passes
// to the next device as soon as one goes away, and diskpart only knows numbers, so before each
// diskpart run the disk that answers the number is found among the disk interfaces: its device
// node (DEVINST) must be the one recorded when the device was identified, checked together with
// the number, and the node is followed upward (CM_Get_Parent) to its USB device, whose instance
// ID must be the identified one. An instance ID alone is serial- or port-based, and fresh
// bridges may share a default serial; the node is the disk that was identified. Between the
// proofs the disk stays open, and the open handle must still answer the same number: a disk
// that went away in between fails the proof even if another took its number and its place.

#include "platform/windows/win32_api.h"
#include "platform/windows/windows_device_io.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform::windows_backend {

class ProvenDisk {
public:
    // `usb_instance_id`: the instance ID of the USB device the disk hangs below, as the
    // enumeration recorded it; `disk_node`: the DEVINST of the disk's device node then
    // (DeviceIdentity::disk_sequence on Windows; 0 fails every proof).
    ProvenDisk(const Win32Api& api, int disk_number, std::string usb_instance_id,
               DEVINST disk_node);

    ProvenDisk(const ProvenDisk&) = delete;
    ProvenDisk& operator=(const ProvenDisk&) = delete;

    // Empty when disk `disk_number` is, now, the identified device node below the identified USB
    // device and is still the disk held since the first proof (which opens it); else "device
    // changed: ...", naming the identity found and the one expected.
    std::string prove();

private:
    std::string open_held();
    std::string prove_tree() const;
    std::string prove_held() const;

    const Win32Api& api_;
    int number_;
    std::string expected_;
    DEVINST node_;
    std::optional<ScopedHandle> held_;
};

// The device node recorded for the identified disk (DeviceIdentity::disk_sequence on Windows);
// 0 when none was, or when the value is no DEVINST.
DEVINST recorded_disk_node(std::uint64_t disk_sequence);

// The device node of the present disk whose interface answers `disk_number`; nullopt when none
// does, or more than one.
std::optional<DEVINST> disk_node_of_number(const Win32Api& api, int disk_number);

} // namespace platform::windows_backend
