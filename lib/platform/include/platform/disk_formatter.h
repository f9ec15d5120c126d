#pragma once
// Turns a whole disk into one primary partition with a fresh file system, mounted and labelled.

#include <cstdint>
#include <string>

namespace platform {

// The device the job identified, so that the backend can prove, right before it destroys
// anything, that the disk it is about to touch is still that device and not whatever took its
// number since (a drive number is reused as soon as the device goes away).
struct DeviceIdentity {
    std::uint32_t ic_uuid = 0xFFFFFFFF; // as read from the chip; 0xFFFFFFFF when it has none
    std::uint32_t track_id = 0;         // 0: not identified; such a device is never formatted
    // The USB device's stable handle: its device instance ID on Windows, the canonical sysfs
    // path of the USB device on Linux, the virtual device's instance ID in the simulation.
    std::string usb_instance_id;
    // The disk as the system numbered it when the device was identified. Linux: the disk's
    // diskseq; 0 when the kernel gives none. Windows: the DEVINST of the disk's device node,
    // which the proof wants to answer the disk number (0: not identified; never formatted).
    std::uint64_t disk_sequence = 0;

    bool known() const { return track_id != 0 && !usb_instance_id.empty(); }
};

struct FormatRequest {
    int disk_number = -1;       // never 0: the caller refuses the system disk first
    std::string partition_type; // partition table type: "gpt" or "mbr"
    std::string file_system;    // "NTFS", "exFAT", ...
    std::string label;
    // Proven by the backend before the first destructive call; a mismatch fails the run with
    // "device changed" and touches nothing.
    DeviceIdentity device;
};

struct FormatOutcome {
    // The partitioning tool's output. A completed format contains "100" (the percentage of a
    // completed format), which is what the caller judges by.
    std::string format_output;
    // What the labelling step printed; it does not decide the result.
    std::string label_output;
};

// The caller judges a run by "100" in the format output; a failed run must never read as
// completed, whatever numbers the tools printed or an identity holds ("USB\\VID_1004...").
std::string without_completion_marker(std::string text);

class DiskFormatter {
public:
    virtual ~DiskFormatter() = default;

    // Destroys everything on the disk, after proving that it is `request.device`. Values are passed
    // to tools as single arguments or lines that cannot add commands. Never throws; failures show
    // in the outputs.
    virtual FormatOutcome format(const FormatRequest& request) = 0;

    // Writes everything on the volumes this formatter mounted on disk `disk_number` to the
    // disk and unmounts them, so the device can be unplugged. Empty when done (or when there
    // is nothing to do: Windows keeps the drive letter it assigned), else what failed.
    virtual std::string release(int disk_number) {
        (void)disk_number;
        return {};
    }
};

} // namespace platform
