#pragma once
// The simulation backend: every platform interface served by one virtual bus.
//
//     auto bus = std::make_shared<sim::Bus>();
//     bus->add_bridge({});
//     platform::install(platform_sim::make_services(bus));
//     ... open "\\.\PHYSICALDRIVE1" through dHandle as on a real machine ...
//
// Disks are numbered from 1 (disk 0 is the system's own and never simulated), CD-ROMs from 0.

#include "platform/services.h"
#include "sim/bus.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace platform_sim {

struct BackendOptions {
    // Seed of the random source; none takes the system's.
    std::optional<std::uint64_t> random_seed;
};

// Services that reach `bus`; they keep it alive.
platform::Services make_services(const std::shared_ptr<sim::Bus>& bus,
                                 const BackendOptions& options = {});

} // namespace platform_sim
