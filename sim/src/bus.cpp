// The bus's life: its host controllers, the folder the volumes live in, and the thread its
// notices and restarts run on.

#include "sim/bus.h"

#include "bus_nodes.h"
#include "chip_identity.h"
#include "scheduler.h"

#include <cstdio>

namespace sim {
namespace {

constexpr const char* kControllerDescription = "Virtual USB eXtensible Host Controller";

// A fresh folder of our own under the system's temporary folder.
std::filesystem::path make_temporary_folder(std::uint64_t seed) {
    const auto base = std::filesystem::temp_directory_path();
    for (std::uint64_t state = seed;;) {
        char name[40];
        std::snprintf(name, sizeof name, "kvl-sim-%016llx",
                      static_cast<unsigned long long>(splitmix64(state)));
        if (std::filesystem::create_directory(base / name))
            return base / name;
    }
}

} // namespace

Bus::Bus(const BusOptions& options)
    : options_(options), uuids_(std::make_unique<IcUuidSource>(options.seed)) {
    for (int c = 0; c < options_.controllers; ++c) {
        auto hub = std::make_unique<Hub>();
        hub->id = next_hub_id_++;
        hub->key = "roothub" + std::to_string(c);
        hub->root = true;
        hub->ports.resize(static_cast<std::size_t>(options_.root_ports));
        controllers_.push_back({c, kControllerDescription, hub->id});
        hubs_[hub->id] = std::move(hub);
    }
    volume_root_ = make_temporary_folder(uuids_->seed());
    own_volume_root_ = true;
    scheduler_ = std::make_unique<Scheduler>();
}

Bus::~Bus() {
    // Stop the thread first: its tasks use everything below.
    scheduler_.reset();
    save_dirty();
    if (own_volume_root_) {
        std::error_code ec;
        std::filesystem::remove_all(volume_root_, ec);
    }
}

std::filesystem::path Bus::volume_root() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return volume_root_;
}

void Bus::wait_idle() {
    scheduler_->wait_idle();
}

} // namespace sim
