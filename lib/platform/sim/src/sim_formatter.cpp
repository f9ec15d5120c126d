#include "sim_formatter.h"

namespace platform_sim {

SimDiskFormatter::SimDiskFormatter(std::shared_ptr<sim::Bus> bus) : bus_(std::move(bus)) {}

platform::FormatOutcome SimDiskFormatter::format(const platform::FormatRequest& request) {
    return bus_->format_disk(request.disk_number, request);
}

} // namespace platform_sim
