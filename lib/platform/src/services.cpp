#include "platform/services.h"

#include "platform/device_io.h"
#include "platform/device_notifier.h"
#include "platform/disk_formatter.h"
#include "platform/random_source.h"
#include "platform/usb_tree.h"
#include "platform/volume_service.h"

#include <mutex>

namespace platform {
namespace {

// Stand-ins until a backend is installed, so a missing set-up fails loudly rather than crashing.

class NoDeviceIo final : public DeviceIo {
public:
    // Opening anything fails as file-not-found and yields the invalid handle.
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

class NoUsbTree final : public UsbTreeSource {
public:
    std::vector<std::string> host_controllers() override { return {}; }
    std::optional<ControllerInfo> controller(const std::string&) override { return {}; }
    std::optional<int> hub_port_count(const std::string&) override { return {}; }
    std::optional<PortConnection> port_connection(const std::string&, int) override { return {}; }
    std::optional<DeviceNode> port_device(const std::string&, int) override { return {}; }
    std::optional<std::string> child_hub(const std::string&, int) override { return {}; }
    std::vector<std::string> descendants(const std::string&) override { return {}; }
    std::vector<InterfaceNode> interface_nodes() override { return {}; }
    std::optional<DriveNumber> drive_number(const std::string&) override { return {}; }
};

class NoNotifier final : public DeviceNotifier {
public:
    void set_callback(Callback) override {}
    std::uint32_t register_classes(std::uint32_t) override { return error::kInvalidHandle; }
    std::uint32_t unregister_classes(std::uint32_t) override { return error::kInvalidHandle; }
};

class NoVolumes final : public VolumeService {
public:
    std::vector<VolumeInfo> volumes(int, int) override { return {}; }
};

class NoFormatter final : public DiskFormatter {
public:
    FormatOutcome format(const FormatRequest&) override {
        return {"No disk formatter is installed.", {}};
    }
};

class NoRandom final : public RandomSource {
public:
    bool fill(std::uint8_t*, std::size_t, std::string* error) override {
        *error = "No random source is installed.";
        return false;
    }
};

// Fills only a null slot and keeps an installed service as it is.
template <typename T, typename Default> void default_if_empty(std::shared_ptr<T>& p) {
    if (!p)
        p = std::make_shared<Default>();
}

std::mutex g_mutex;
// False after each install, so defaults are filled lazily once for each installed set.
bool g_ready = false;
Services g_services;

// Caller holds g_mutex.
Services& current() {
    if (!g_ready) {
        default_if_empty<DeviceIo, NoDeviceIo>(g_services.device_io);
        default_if_empty<UsbTreeSource, NoUsbTree>(g_services.usb_tree);
        default_if_empty<DeviceNotifier, NoNotifier>(g_services.notifier);
        default_if_empty<VolumeService, NoVolumes>(g_services.volumes);
        default_if_empty<DiskFormatter, NoFormatter>(g_services.formatter);
        default_if_empty<RandomSource, NoRandom>(g_services.random);
        g_ready = true;
    }
    return g_services;
}

} // namespace

void install(Services services) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_services = std::move(services);
    // Defaults are not filled here but on the next access, under the same lock.
    g_ready = false;
}

Services services() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Returns a copy, so the caller shares ownership of each service object with the registry.
    return current();
}

DeviceIo& device_io() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The lock covers only the lookup, and calls on the service run outside it.
    return *current().device_io;
}

UsbTreeSource& usb_tree() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return *current().usb_tree;
}

DeviceNotifier& notifier() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return *current().notifier;
}

VolumeService& volumes() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return *current().volumes;
}

DiskFormatter& formatter() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return *current().formatter;
}

RandomSource& random() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return *current().random;
}

} // namespace platform
