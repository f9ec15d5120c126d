#pragma once
// A virtual bus installed as the platform backend for a fixture's life, the one way tests put
// virtual bridges behind the platform seam:
//
//     testing_support::VirtualBus virtual_bus{options, [&](platform::Services& s) {
//         s.device_io = tap = std::make_shared<RecordingDeviceIo>(s.device_io); }};
//
// When it goes, the services go first (nothing reaches the bus any more), then the bus's last
// notices are waited for.

#include "scoped_services.h"

#include "platform/services.h"
#include "platform/sim/backend.h"
#include "sim/bus.h"

#include <functional>
#include <memory>
#include <utility>

namespace testing_support {

// Changes the bus's services before they are installed: a tap, a failing source, ...
using ServicesChange = std::function<void(platform::Services&)>;

class VirtualBus {
public:
    explicit VirtualBus(const sim::BusOptions& options = {}, const ServicesChange& change = {}) {
        replace(options, change);
    }
    ~VirtualBus() { end(); }
    VirtualBus(const VirtualBus&) = delete;
    VirtualBus& operator=(const VirtualBus&) = delete;

    // A new bus in place of the current one, which ends first; its services are changed by
    // `change` whenever they are installed.
    void replace(const sim::BusOptions& options = {}, const ServicesChange& change = {}) {
        end();
        change_ = change;
        bus = std::make_shared<sim::Bus>(options);
        reinstall();
    }
    // The bus's services installed again, changed as the bus's are and then by `extra`.
    void reinstall(const ServicesChange& extra = {}) {
        platform::Services services = platform_sim::make_services(bus);
        if (change_)
            change_(services);
        if (extra)
            extra(services);
        scope_.install(std::move(services));
    }
    // The services removed, the bus's last notices delivered, and the bus gone.
    void end() {
        scope_.remove();
        if (bus)
            bus->wait_idle();
        bus.reset();
    }
    // The services removed and the bus gone at once, with whatever it still had pending (a
    // restart of an hour).
    void drop() {
        scope_.remove();
        bus.reset();
    }

    std::shared_ptr<sim::Bus> bus;

private:
    ServicesChange change_;
    ScopedServices scope_;
};

} // namespace testing_support
