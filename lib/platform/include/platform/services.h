#pragma once
// The process-wide choice of backend. A front end installs one set of services at start-up,
// before any device is touched; everything else asks for the interface it needs.

#include <memory>

namespace platform {

class DeviceIo;
class UsbTreeSource;
class DeviceNotifier;
class VolumeService;
class DiskFormatter;
class RandomSource;

struct Services {
    std::shared_ptr<DeviceIo> device_io;
    std::shared_ptr<UsbTreeSource> usb_tree;
    std::shared_ptr<DeviceNotifier> notifier;
    std::shared_ptr<VolumeService> volumes;
    std::shared_ptr<DiskFormatter> formatter;
    std::shared_ptr<RandomSource> random;
};

// Replaces the installed services; members left empty get stand-ins that fail clearly (no
// devices, no volumes, errors on every request). Not meant to race with users of the previous
// set: call it at start-up or between tests.
void install(Services services);

// The installed services, stand-ins included.
Services services();

// The installed interfaces. A reference stays valid until the next install().
DeviceIo& device_io();
UsbTreeSource& usb_tree();
DeviceNotifier& notifier();
VolumeService& volumes();
DiskFormatter& formatter();
RandomSource& random();

} // namespace platform
