#pragma once
// The virtual USB tree as the enumeration walk sees it. Every answer comes from a fresh copy of
// the bus's topology, so a device that restarts meanwhile simply is not there.

#include "platform/usb_tree.h"
#include "sim/bus.h"

#include <memory>

namespace platform_sim {

class SimUsbTree : public platform::UsbTreeSource {
public:
    explicit SimUsbTree(std::shared_ptr<sim::Bus> bus);

    std::vector<std::string> host_controllers() override;
    std::optional<platform::ControllerInfo> controller(const std::string& controller_path) override;
    std::optional<int> hub_port_count(const std::string& hub) override;
    std::optional<platform::PortConnection> port_connection(const std::string& hub,
                                                            int port) override;
    std::optional<platform::DeviceNode> port_device(const std::string& hub, int port) override;
    std::optional<std::string> child_hub(const std::string& hub, int port) override;
    std::vector<std::string> descendants(const std::string& instance_id) override;
    std::vector<platform::InterfaceNode> interface_nodes() override;
    std::optional<platform::DriveNumber> drive_number(const std::string& interface_path) override;

private:
    std::shared_ptr<sim::Bus> bus_;
};

} // namespace platform_sim
