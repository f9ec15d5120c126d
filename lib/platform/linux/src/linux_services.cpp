/*
 * Builds the Linux set of platform services from one set of system paths: device I/O over an SG
 * ioctl transport, a sysfs USB tree, a netlink uevent notifier, and a volume service and disk
 * formatter. Before the formatter is handed out, it releases any mounts that a killed run left
 * behind.
 */
#include "platform/linux/linux_services.h"

#include "platform/linux/getrandom_source.h"
#include "platform/linux/linux_device_io.h"
#include "platform/linux/linux_volume_service.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/sg_transport.h"
#include "platform/linux/sysfs_usb_tree.h"
#include "platform/linux/uevent_notifier.h"

namespace platform::linux_backend {

Services make_linux_services(const SystemPaths& paths, const FormatterSettings& formatter) {
    // The volume service and the formatter both receive this single runner instance.
    const std::shared_ptr<ProcessRunner> runner = make_process_runner();
    Services services;
    services.device_io = std::make_shared<LinuxDeviceIo>(paths, make_ioctl_sg_transport());
    services.usb_tree = std::make_shared<SysfsUsbTree>(paths);
    services.notifier = std::make_shared<UeventNotifier>(paths.sysfs, open_netlink_uevent_source);
    services.volumes = std::make_shared<LinuxVolumeService>(paths, runner);
    const auto disk_formatter = std::make_shared<LinuxDiskFormatter>(paths, runner, formatter);
    // A run that was killed may have left volumes mounted below our mount base.
    disk_formatter->release_stale();
    services.formatter = disk_formatter;
    services.random = std::make_shared<GetrandomSource>();
    return services;
}

} // namespace platform::linux_backend
