#pragma once
// The disk formatter on virtual disks.

#include "platform/disk_formatter.h"
#include "sim/bus.h"

#include <memory>

namespace platform_sim {

class SimDiskFormatter : public platform::DiskFormatter {
public:
    explicit SimDiskFormatter(std::shared_ptr<sim::Bus> bus);
    platform::FormatOutcome format(const platform::FormatRequest& request) override;

private:
    std::shared_ptr<sim::Bus> bus_;
};

} // namespace platform_sim
