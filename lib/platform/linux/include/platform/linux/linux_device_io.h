#pragma once
// Device I/O on Linux: device paths become the device's SCSI generic node, requests go through
// SG_IO.
//
// open() accepts \\.\PHYSICALDRIVE<n> and \\.\CDROM<n> (see drive_names.h) and, for diagnostics,
// an absolute node path such as /dev/sg2. A drive opens its SCSI generic node /dev/sg<k>, found
// through sysfs, read-write: the block node refuses vendor operation codes to callers without
// CAP_SYS_RAWIO. Without an sg node (the sg driver not loaded) the block node is used instead.

#include "platform/device_io.h"
#include "platform/linux/sg_transport.h"
#include "platform/linux/system_paths.h"

#include <map>
#include <memory>
#include <mutex>

namespace platform::linux_backend {

class LinuxDeviceIo final : public DeviceIo {
public:
    // The debugger output goes to standard error when the environment variable
    // KVL_DEBUG_OUTPUT is set to anything but "" or "0"; otherwise it is dropped.
    static constexpr const char* kDebugVariable = "KVL_DEBUG_OUTPUT";

    LinuxDeviceIo(SystemPaths paths, std::shared_ptr<SgTransport> transport);
    ~LinuxDeviceIo() override;

    std::uint32_t open(const std::string& path, os_handle* handle) override;
    bool close(os_handle handle) override;
    // Alignment from the queue's dma_alignment (masks above 7 are reported as 7: the kernel
    // copies a less aligned buffer itself), SRB type 0 (SCSI request block), and the host's
    // largest transfer from max_hw_sectors_kb.
    std::uint32_t query_adapter(os_handle handle, AdapterProperties* props) override;
    PassThroughResult pass_through(os_handle handle, const PassThroughRequest& req) override;
    std::string error_text(std::uint32_t code) override;
    void debug_output(const std::string& line) override;

private:
    struct OpenNode {
        std::string queue_dir; // sysfs queue attributes of the block device; empty if none
    };

    std::string queue_dir_of_node(int fd) const;
    bool lookup(os_handle handle, OpenNode* node);

    SystemPaths paths_;
    std::shared_ptr<SgTransport> transport_;
    bool debug_enabled_;
    std::mutex mutex_;
    std::map<os_handle, OpenNode> open_;
};

} // namespace platform::linux_backend
