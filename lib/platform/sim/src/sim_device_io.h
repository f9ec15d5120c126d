#pragma once
// Device I/O on virtual drives: a handle names one drive of one device at the time it was opened;
// after the device restarts or is unplugged the handle is stale and every request on it fails.

#include "platform/device_io.h"
#include "sim/bus.h"

#include <map>
#include <memory>
#include <mutex>

namespace platform_sim {

class SimDeviceIo : public platform::DeviceIo {
public:
    explicit SimDeviceIo(std::shared_ptr<sim::Bus> bus);

    std::uint32_t open(const std::string& path, platform::os_handle* handle) override;
    bool close(platform::os_handle handle) override;
    std::uint32_t query_adapter(platform::os_handle handle,
                                platform::AdapterProperties* props) override;
    platform::PassThroughResult pass_through(platform::os_handle handle,
                                             const platform::PassThroughRequest& req) override;
    std::string error_text(std::uint32_t code) override;
    // A simulated machine has no debugger listening: the lines go nowhere, as they do on a
    // Windows machine without one. The library log still reaches its application sink.
    void debug_output(const std::string& line) override;

private:
    struct Open {
        std::weak_ptr<sim::StorageDevice> device;
        sim::DriveKind kind;
        std::uint64_t generation;
    };
    // The device behind a handle; 0 or the system error.
    std::uint32_t lookup(platform::os_handle handle, Open* out) const;

    std::shared_ptr<sim::Bus> bus_;
    mutable std::mutex mutex_;
    std::map<platform::os_handle, Open> handles_;
    platform::os_handle next_handle_ = 1;
};

} // namespace platform_sim
