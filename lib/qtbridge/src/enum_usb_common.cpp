// The USB walk: controllers, hubs, ports, and the devices accepted on them.

#include "enum_usb_common.h"

#include "platform/services.h"
#include "platform/usb_tree.h"

#include <QStandardItem>
#include <QString>

#include <cstdio>
#include <optional>

namespace {

// Display names are at most this many characters.
constexpr std::size_t kDisplayNameMax = 259;

class Walk {
public:
    explicit Walk(const EnumContext& context)
        : ctx_(context), tree_(platform::usb_tree()),
          topology_items_(context.usbTopology ? context.items : nullptr) {}

    void controller(const std::string& path) {
        const auto info = tree_.controller(path);
        if (!info)
            return;
        QStandardItem* parent = nullptr;
        if (topology_items_) {
            const std::string& text = info->description.empty() ? path : info->description;
            parent = topology_items_->append(nullptr, UsbTreeItems::Icon::Controller,
                                             QString::fromStdString(text));
        }
        hub(info->root_hub, parent, 0, std::nullopt, true);
    }

private:
    void hub(const std::string& name, QStandardItem* parent, int port,
             const std::optional<platform::DeviceNode>& props, bool root) {
        const auto ports = tree_.hub_port_count(name);
        if (!ports)
            return;
        QStandardItem* item = parent;
        if (topology_items_) {
            const QString text =
                root ? QStringLiteral("Root Hub")
                     : QStringLiteral("[Port%1] : ").arg(port) +
                           QString::fromStdString(props ? props->description : name);
            item = topology_items_->append(parent, UsbTreeItems::Icon::Hub, text);
        }
        for (int i = 1; i <= *ports; ++i)
            this->port(name, i, item);
    }

    void port(const std::string& hub_name, int i, QStandardItem* hub_item) {
        const auto connection = tree_.port_connection(hub_name, i);
        if (!connection || !connection->connected)
            return;
        const auto props = tree_.port_device(hub_name, i);
        if (connection->is_hub) {
            if (const auto child = tree_.child_hub(hub_name, i))
                hub(*child, hub_item, i, props, false);
        } else if (props) {
            device(*props, i, hub_item);
        }
    }

    void device(const platform::DeviceNode& node, int port, QStandardItem* parent) {
        const std::string path = find_device_drive(node.instance_id);
        if (path.empty())
            return;
        Dlist::DEVICE_INF record;
        record.setUserData(Dlist::UDK_PATH, path);
        if (!isTarget_common(record, ctx_.checkIcModel))
            return;
        record.setUserData<std::int32_t>(Dlist::UDK_DRIVE_NUMBER, parse_drive_path(path).number);
        lookup_drive_interface(record);

        const std::size_t accepted = ctx_.target->size();
        const std::string display =
            display_name(record.string_data(Dlist::UDK_NAME), port, accepted);
        record.setUserData(Dlist::UDK_NAME, display);
        if (ctx_.items) {
            QStandardItem* item =
                ctx_.items->append(ctx_.usbTopology ? parent : nullptr, UsbTreeItems::Icon::Usb,
                                   QString::fromStdString(display));
            ctx_.items->link_record(item, accepted);
        }
        ctx_.target->push_back(record);
    }

    std::string display_name(const std::string& name, int port, std::size_t n) const {
        char text[kDisplayNameMax + 1];
        if (ctx_.usbTopology)
            std::snprintf(text, sizeof text, "[Port%d] : %s #%zu", port, name.c_str(), n);
        else
            std::snprintf(text, sizeof text, "%s #%zu", name.c_str(), n);
        return text;
    }

    const EnumContext& ctx_;
    platform::UsbTreeSource& tree_;
    UsbTreeItems* topology_items_; // controller and hub items; null without usbTopology
};

} // namespace

void enumerate_usb(const EnumContext& context) {
    if (!context.target)
        return;
    Walk walk(context);
    for (const std::string& controller : platform::usb_tree().host_controllers())
        walk.controller(controller);
}
