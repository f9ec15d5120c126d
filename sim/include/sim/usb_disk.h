#pragma once
// A USB disk of another make: it answers INQUIRY with its own revision and knows no vendor
// command.

#include "sim/storage_device.h"

#include <string>

namespace sim {

struct UsbDiskConfig {
    std::string vendor = "Generic";
    std::string product = "Flash Disk";
    std::string revision = "8.07";
    DiskState disk;
    platform::AdapterProperties adapter;
};

class UsbDisk : public StorageDevice {
public:
    UsbDisk(std::string key, const UsbDiskConfig& config);

protected:
    platform::PassThroughResult handle(DriveKind drive,
                                       const platform::PassThroughRequest& req) override;
    bool shows_locked(DriveKind drive) const override { return drive == DriveKind::Disk; }

private:
    UsbDiskConfig config_;
};

} // namespace sim
