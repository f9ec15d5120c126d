#pragma once
// The USB tree from the setup API, the configuration manager and the USB host-controller and hub
// requests, in the order the system reports them.

#include "platform/usb_tree.h"
#include "platform/windows/win32_api.h"

namespace platform::windows_backend {

class WindowsUsbTree final : public UsbTreeSource {
public:
    explicit WindowsUsbTree(const Win32Api& api) : api_(api) {}

    std::vector<std::string> host_controllers() override;
    std::optional<ControllerInfo> controller(const std::string& controller_path) override;
    std::optional<int> hub_port_count(const std::string& hub) override;
    std::optional<PortConnection> port_connection(const std::string& hub, int port) override;
    std::optional<DeviceNode> port_device(const std::string& hub, int port) override;
    std::optional<std::string> child_hub(const std::string& hub, int port) override;
    std::vector<std::string> descendants(const std::string& instance_id) override;
    std::vector<InterfaceNode> interface_nodes() override;
    std::optional<DriveNumber> drive_number(const std::string& interface_path) override;

private:
    std::optional<DeviceNode> node_of_driver_key(const std::wstring& driver_key);

    const Win32Api& api_;
};

// Device type and number of an open drive or volume (IOCTL_STORAGE_GET_DEVICE_NUMBER).
std::optional<DriveNumber> device_number_of(const Win32Api& api, HANDLE device);

} // namespace platform::windows_backend
