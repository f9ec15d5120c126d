/*
 * Turns bus events into device notices for the registered classes. The constructor subscribes a
 * sink that captures the shared State, and the destructor unsubscribes it. deliver copies the
 * callback under the mutex and calls it after releasing it, so a callback may itself call
 * set_callback or register_classes without deadlocking on that mutex.
 */
#include "sim_notifier.h"

#include "sim_names.h"

namespace platform_sim {
namespace {

std::uint32_t class_bit(sim::Interface iface) {
    switch (iface) {
    case sim::Interface::Disk:
        return platform::kNotifyDisk;
    case sim::Interface::CdRom:
        return platform::kNotifyCdRom;
    case sim::Interface::Volume:
        break;
    }
    return platform::kNotifyVolume;
}

} // namespace

SimNotifier::SimNotifier(std::shared_ptr<sim::Bus> bus)
    : bus_(std::move(bus)), state_(std::make_shared<State>()) {
    // The sink holds the state, not this object: a notice in flight may outlive the notifier.
    std::shared_ptr<State> state = state_;
    subscription_ = bus_->subscribe([state](const sim::BusEvent& e) { deliver(*state, e); });
}

SimNotifier::~SimNotifier() {
    bus_->unsubscribe(subscription_);
}

void SimNotifier::deliver(State& state, const sim::BusEvent& event) {
    Callback callback;
    const std::uint32_t bit = class_bit(event.interface);
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // An event whose class is not in the mask, or that arrives before a callback is set, is
        // dropped.
        if ((state.mask & bit) == 0 || !state.callback)
            return;
        callback = state.callback;
    }
    platform::DeviceNotice notice;
    notice.kind = event.kind;
    notice.device_class = bit;
    notice.interface_path = interface_path(event.interface, event.device_key);
    callback(notice);
}

void SimNotifier::set_callback(Callback callback) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->callback = std::move(callback);
}

std::uint32_t SimNotifier::register_classes(std::uint32_t mask) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Bits other than disk, CD-ROM and volume are dropped, and registering adds to the mask rather
    // than replacing it.
    state_->mask |=
        mask & (platform::kNotifyDisk | platform::kNotifyCdRom | platform::kNotifyVolume);
    return 0;
}

std::uint32_t SimNotifier::unregister_classes(std::uint32_t mask) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Any bits can be cleared. Since the mask is not counted, a class registered twice is gone
    // after one unregister.
    state_->mask &= ~mask;
    return 0;
}

} // namespace platform_sim
