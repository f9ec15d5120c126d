#include "platform/services.h"

#include "platform/device_io.h"

#include <mutex>

namespace platform {
namespace {

// Stands in until a backend is installed, so a missing set-up fails loudly rather than crashing.
class NoDeviceIo final : public DeviceIo {
public:
    std::uint32_t open(const std::string&, os_handle* handle) override {
        *handle = kInvalidHandle;
        return error::kFileNotFound;
    }
    bool close(os_handle) override { return false; }
    std::uint32_t query_adapter(os_handle, AdapterProperties*) override {
        return error::kInvalidHandle;
    }
    PassThroughResult pass_through(os_handle, const PassThroughRequest&) override {
        PassThroughResult r;
        r.system_error = error::kInvalidHandle;
        return r;
    }
    std::string error_text(std::uint32_t code) override {
        return "No device backend is installed (error " + std::to_string(code) + ").";
    }
    void debug_output(const std::string&) override {}
};

std::mutex g_mutex;
Services g_services;

Services with_defaults(Services s) {
    if (!s.device_io)
        s.device_io = std::make_shared<NoDeviceIo>();
    return s;
}

} // namespace

void install(Services services) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_services = with_defaults(std::move(services));
}

Services services() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_services.device_io)
        g_services = with_defaults(std::move(g_services));
    return g_services;
}

DeviceIo& device_io() {
    // The shared pointer in the installed set keeps the object alive until the next install.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_services.device_io)
        g_services = with_defaults(std::move(g_services));
    return *g_services.device_io;
}

} // namespace platform
