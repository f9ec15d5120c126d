#include "platform/sim/simulation.h"

#include "platform/services.h"
#include "platform/sim/backend.h"
#include "sim/state_store.h"

#include <algorithm>
#include <stdexcept>

namespace platform_sim {

Simulation::~Simulation() {
    platform::install(platform::Services{});
}

// Adds up the fault counts that every bridge on the bus reports as given.
sim::FaultCounts Simulation::faults_given() const {
    sim::FaultCounts sum;
    for (const auto& bridge : bus_->bridges())
        sum += bridge->faults().given();
    return sum;
}

std::unique_ptr<Simulation>
start_simulation(const sim::SimulateOptions& options,
                 std::function<std::unique_ptr<sim::OpalDrive>(sim::OpalPreset)> opal_factory,
                 std::string* error) {
    // Any exception during set-up becomes the error text and the result is null, so error must not
    // be null.
    try {
        sim::BusOptions bus_options;
        bus_options.state = std::make_shared<sim::StateStore>(options.state_dir);
        bus_options.opal_factory = std::move(opal_factory);
        const sim::TimingProfile profile = sim::timing_profile(options.timing);
        bus_options.restart_delay = profile.restart_delay;
        // There are at least ten root ports, and more when there are more models: 3 models give 10
        // and 12 give 12.
        bus_options.root_ports = std::max<int>(10, static_cast<int>(options.models.size()));
        auto bus = std::make_shared<sim::Bus>(bus_options);
        for (std::size_t i = 0; i < options.models.size(); ++i) {
            sim::BridgeConfig config;
            const std::string key = bus->next_bridge_key();
            // An explicit model wins. Otherwise a chip id saved under this slot's key is reused,
            // and only after that does the slot get the default model for its index. The key is
            // taken before add_bridge.
            if (options.models[i])
                config.model = *options.models[i];
            else if (bus_options.state->has_device(key))
                config.chip_id = bus_options.state->saved_chip_id(key);
            else
                config.model = sim::default_model(i);
            auto bridge = bus->add_bridge(config);
            bridge->set_timing(profile.timing);
            // Each bridge gets its own random-fault seed, derived from the shared seed and the
            // bridge's index.
            if (options.faults)
                bridge->faults().set_random(options.faults->rates,
                                            sim::device_fault_seed(options.faults->seed, i));
        }
        platform::install(make_services(bus));
        return std::unique_ptr<Simulation>(new Simulation(std::move(bus)));
    } catch (const std::exception& e) {
        *error = e.what();
        return nullptr;
    }
}

} // namespace platform_sim
