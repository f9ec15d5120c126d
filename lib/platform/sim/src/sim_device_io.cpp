/*
 * Serves device I/O on the virtual bus through numbered handles. open parses a drive path, finds
 * the device and records it under a new handle together with its generation at that moment. Later
 * calls copy that record through lookup and refuse when the device has expired or its generation
 * differs. A handle holds its device weakly, so an open handle never keeps an unplugged device
 * alive. close forgets the handle and asks the bus to flush the device.
 */
#include "sim_device_io.h"

#include "sim_names.h"
#include "system_messages.h"

namespace platform_sim {

SimDeviceIo::SimDeviceIo(std::shared_ptr<sim::Bus> bus) : bus_(std::move(bus)) {}

std::uint32_t SimDeviceIo::open(const std::string& path, platform::os_handle* handle) {
    *handle = platform::kInvalidHandle;
    sim::DriveKind kind{};
    int number = -1;
    if (!parse_drive_path(path, &kind, &number))
        return platform::error::kFileNotFound;
    auto device = bus_->find_drive(kind, number);
    if (!device)
        return platform::error::kFileNotFound;
    // Read before locking; a different generation seen later in query_adapter marks this handle
    // stale.
    const std::uint64_t generation = device->generation();
    std::lock_guard<std::mutex> lock(mutex_);
    *handle = next_handle_++;
    handles_[*handle] = Open{device, kind, generation};
    return 0;
}

bool SimDeviceIo::close(platform::os_handle handle) {
    std::shared_ptr<sim::StorageDevice> device;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = handles_.find(handle);
        if (it == handles_.end())
            return false;
        // The flush happens after the mutex is released, so a slow save does not hold up other
        // handles.
        device = it->second.device.lock();
        handles_.erase(it);
    }
    // What was done through the handle is on disk once the handle is closed.
    if (device)
        bus_->flush(*device);
    return true;
}

// Copies the entry so callers can work on it without holding the mutex.
std::uint32_t SimDeviceIo::lookup(platform::os_handle handle, Open* out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end())
        return platform::error::kInvalidHandle;
    *out = it->second;
    return 0;
}

std::uint32_t SimDeviceIo::query_adapter(platform::os_handle handle,
                                         platform::AdapterProperties* props) {
    Open open;
    if (const std::uint32_t err = lookup(handle, &open))
        return err;
    auto device = open.device.lock();
    // An expired device, a changed generation and an absent device all give the same not-connected
    // error.
    if (!device || device->generation() != open.generation || !device->present())
        return platform::error::kDeviceNotConnected;
    *props = device->adapter();
    return 0;
}

platform::PassThroughResult SimDeviceIo::pass_through(platform::os_handle handle,
                                                      const platform::PassThroughRequest& req) {
    platform::PassThroughResult result;
    Open open;
    if (const std::uint32_t err = lookup(handle, &open)) {
        result.system_error = err;
        return result;
    }
    auto device = open.device.lock();
    if (!device) {
        result.system_error = platform::error::kDeviceNotConnected;
        return result;
    }
    // The device receives the handle's kind and generation and decides staleness itself.
    return device->execute(open.kind, open.generation, req);
}

std::string SimDeviceIo::error_text(std::uint32_t code) {
    return system_message(code);
}

void SimDeviceIo::debug_output(const std::string&) {}

} // namespace platform_sim
