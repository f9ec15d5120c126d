/*
 * Picks the backend that start_backend returns and keeps it alive. With simulation enabled, a
 * SimulatedBackend owns the running simulation. Otherwise, in a build with the Linux native code,
 * a NativeBackend installs the Linux platform services for as long as it lives. Any other build
 * returns null with a message. The caller must hold the returned object while devices are used.
 */
#include "backend.h"

#include "platform/services.h"
#include "platform/sim/simulation.h"
#include "sim/opal_drive.h"

#if defined(KVLMP_NATIVE_LINUX)
#include "platform/linux/linux_services.h"
#endif

namespace {

class SimulatedBackend : public Backend {
public:
    explicit SimulatedBackend(std::unique_ptr<platform_sim::Simulation> simulation)
        : simulation_(std::move(simulation)) {}

private:
    std::unique_ptr<platform_sim::Simulation> simulation_;
};

#if defined(KVLMP_NATIVE_LINUX)
class NativeBackend : public Backend {
public:
    explicit NativeBackend(platform::Services services) { platform::install(std::move(services)); }
    // Installing an empty Services on destruction replaces the Linux services that the constructor
    // installed.
    ~NativeBackend() override { platform::install(platform::Services{}); }
};
#endif

} // namespace

std::unique_ptr<Backend> start_backend(const GlobalOptions& options, std::string* error) {
    if (options.simulate.enabled) {
        // Every virtual bridge has an Opal drive behind it, as the demo enclosures do.
        auto simulation =
            platform_sim::start_simulation(options.simulate, sim::make_opal_drive, error);
        // The message for the user stays as start_simulation left it in *error.
        if (!simulation)
            return nullptr;
        return std::make_unique<SimulatedBackend>(std::move(simulation));
    }
#if defined(KVLMP_NATIVE_LINUX)
    return std::make_unique<NativeBackend>(platform::linux_backend::make_linux_services());
#else
    *error = "no native backend built for this system; use --simulate SPEC for virtual bridges";
    return nullptr;
#endif
}
