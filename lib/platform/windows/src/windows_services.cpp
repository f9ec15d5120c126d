/*
 * Builds the Windows set of platform services, each object wrapping the same Win32Api reference it
 * is given. The disk formatter is handed the volumes object that the set also exposes.
 */
#include "platform/windows/backend.h"

#include "platform/windows/windows_device_io.h"
#include "platform/windows/windows_formatter.h"
#include "platform/windows/windows_notifier.h"
#include "platform/windows/windows_random.h"
#include "platform/windows/windows_usb_tree.h"
#include "platform/windows/windows_volumes.h"

namespace platform_windows {

platform::Services make_services(const platform::windows_backend::Win32Api& api) {
    using namespace platform::windows_backend;
    platform::Services s;
    s.device_io = std::make_shared<WindowsDeviceIo>(api);
    s.usb_tree = std::make_shared<WindowsUsbTree>(api);
    s.notifier = std::make_shared<WindowsNotifier>(api);
    // Kept in a local so that s.volumes and the formatter share one WindowsVolumes instance rather
    // than getting two.
    auto volumes = std::make_shared<WindowsVolumes>(api);
    s.volumes = volumes;
    s.formatter = std::make_shared<WindowsDiskFormatter>(api, volumes);
    s.random = std::make_shared<WindowsRandom>(api);
    return s;
}

} // namespace platform_windows
