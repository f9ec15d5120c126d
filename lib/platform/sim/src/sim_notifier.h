#pragma once
// Arrival and removal notices of the virtual bus, for the registered classes. They come from the
// bus's own thread, never from inside a caller's request.

#include "platform/device_notifier.h"
#include "sim/bus.h"

#include <memory>
#include <mutex>

namespace platform_sim {

class SimNotifier : public platform::DeviceNotifier {
public:
    explicit SimNotifier(std::shared_ptr<sim::Bus> bus);
    ~SimNotifier() override;

    void set_callback(Callback callback) override;
    std::uint32_t register_classes(std::uint32_t mask) override;
    std::uint32_t unregister_classes(std::uint32_t mask) override;

private:
    struct State {
        std::mutex mutex;
        Callback callback;
        std::uint32_t mask = 0;
    };
    static void deliver(State& state, const sim::BusEvent& event);

    std::shared_ptr<sim::Bus> bus_;
    std::shared_ptr<State> state_;
    int subscription_ = -1;
};

} // namespace platform_sim
