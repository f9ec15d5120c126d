#pragma once
// Arrival and removal of disk, CD-ROM and volume interfaces.

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Class bits of a registration mask.
constexpr std::uint32_t kNotifyDisk = 1;
constexpr std::uint32_t kNotifyCdRom = 2;
constexpr std::uint32_t kNotifyVolume = 4;

enum class NoticeKind { Arrival, Removal };

struct DeviceNotice {
    NoticeKind kind = NoticeKind::Arrival;
    std::uint32_t device_class = 0; // one of the kNotify* bits
    // An interface path that UsbTreeSource::drive_number accepts while the device is present,
    // and that equals InterfaceNode's path for the same interface.
    std::string interface_path;
};

class DeviceNotifier {
public:
    using Callback = std::function<void(const DeviceNotice&)>;

    virtual ~DeviceNotifier() = default;

    // Where notices go. The callback may run on a thread of the backend; the Qt layer moves
    // notices onto its own thread. Set it before registering.
    virtual void set_callback(Callback callback) = 0;
    // Starts notices for the classes in `mask`, lowest bit first. Returns 0, or the system error
    // of the first registration that failed (later classes stay unregistered).
    virtual std::uint32_t register_classes(std::uint32_t mask) = 0;
    // Stops notices for the classes in `mask`; returns 0 or the system error of the last failure.
    virtual std::uint32_t unregister_classes(std::uint32_t mask) = 0;
};

} // namespace platform
