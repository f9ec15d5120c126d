// The USB walk: controllers, hubs, ports, and the devices accepted on them.

#include "enum_usb_common.h"

#include "target_check_pool.h"

#include "platform/services.h"
#include "platform/usb_tree.h"

#include "lib_log.h"

#include <QStandardItem>
#include <QString>

#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace {

// Display names are at most this many characters.
constexpr std::size_t kDisplayNameMax = 259;

// The walk goes in two passes. The first walks the tree and notes, in walk order, every
// controller and hub and every drive it finds; each drive's target check starts on the pool as
// soon as the drive is found, so the checks overlap with each other and with the rest of the
// walk. The second pass waits for the checks and then makes the records and items in walk
// order, so that numbering, names and tree rows are exactly those of a walk that checked one
// device after the other.
class Walk {
public:
    explicit Walk(const EnumContext& context)
        : ctx_(context), tree_(platform::usb_tree()),
          topology_items_(context.usbTopology ? context.items : nullptr) {}

    void controller(const std::string& path) {
        const auto info = tree_.controller(path);
        if (!info)
            return;
        const std::string& text = info->description.empty() ? path : info->description;
        const std::size_t entry =
            node(kNoParent, UsbTreeItems::Icon::Controller, QString::fromStdString(text));
        hub(info->root_hub, entry, 0, std::nullopt, 1);
    }

    // Second pass: records and items of the accepted drives, in walk order.
    void finish() {
        checks_.wait_all();
        std::vector<QStandardItem*> items(entries_.size(), nullptr);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            Entry& entry = entries_[i];
            QStandardItem* parent = entry.parent == kNoParent ? nullptr : items[entry.parent];
            if (!entry.drive) {
                if (topology_items_)
                    items[i] = topology_items_->append(parent, entry.icon, entry.text);
            } else if (entry.drive->accepted) {
                add_record(entry.drive->record, entry.port, parent);
            } else if (!entry.drive->lost.empty()) {
                ctx_.target->add_lost(
                    {entry.drive->record.string_data(Dlist::UDK_PATH), entry.drive->lost});
            }
        }
    }

private:
    static constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

    // A drive and its target check, written by the check's thread until the pool is done.
    struct Drive {
        Dlist::DEVICE_INF record;
        bool accepted = false;
        std::string lost; // why a drive that may be a bridge was not accepted
    };
    // A controller or hub (item text and icon), or a drive on a port (drive set).
    struct Entry {
        std::size_t parent = kNoParent; // the controller's or hub's entry above
        UsbTreeItems::Icon icon = UsbTreeItems::Icon::Usb;
        QString text;
        int port = 0;
        std::unique_ptr<Drive> drive;
    };

    std::size_t node(std::size_t parent, UsbTreeItems::Icon icon, const QString& text) {
        Entry entry;
        entry.parent = parent;
        entry.icon = icon;
        entry.text = text;
        entries_.push_back(std::move(entry));
        return entries_.size() - 1;
    }

    // A hub seen before (a tree that loops) or deeper than USB allows is left out, with what is
    // below it: a broken source must not make the walk recurse without end.
    void hub(const std::string& name, std::size_t parent, int port,
             const std::optional<platform::DeviceNode>& props, int tier) {
        if (tier > platform::kUsbDeepestHubTier || !visited_hubs_.insert(name).second) {
            LIB_LOG(LOG_WARNING, "hub %s left out: %s", name.c_str(),
                    tier > platform::kUsbDeepestHubTier ? "deeper than USB allows"
                                                        : "already walked");
            return;
        }
        const auto ports = tree_.hub_port_count(name);
        if (!ports)
            return;
        const QString text = tier == 1
                                 ? QStringLiteral("Root Hub")
                                 : QStringLiteral("[Port%1] : ").arg(port) +
                                       QString::fromStdString(props ? props->description : name);
        const std::size_t entry = node(parent, UsbTreeItems::Icon::Hub, text);
        for (int i = 1; i <= *ports; ++i)
            this->port(name, i, entry, tier);
    }

    void port(const std::string& hub_name, int i, std::size_t hub_entry, int tier) {
        const auto connection = tree_.port_connection(hub_name, i);
        if (!connection || !connection->connected)
            return;
        const auto props = tree_.port_device(hub_name, i);
        if (connection->is_hub) {
            if (const auto child = tree_.child_hub(hub_name, i))
                hub(*child, hub_entry, i, props, tier + 1);
        } else if (props) {
            device(*props, i, hub_entry);
        }
    }

    void device(const platform::DeviceNode& node, int port, std::size_t hub_entry) {
        // One reading of the interfaces serves every device of the walk.
        if (!interfaces_)
            interfaces_ = tree_.interface_nodes();
        std::string iface;
        const std::string path = find_device_drive(node.instance_id, *interfaces_, &iface);
        if (path.empty())
            return;
        Entry entry;
        entry.parent = hub_entry;
        entry.port = port;
        entry.drive = std::make_unique<Drive>();
        entry.drive->record.setUserData(Dlist::UDK_PATH, path);
        // The check's interface look-up starts from the interface the drive was found through.
        entry.drive->record.setUserData(Dlist::UDK_INTERFACE_PATH, iface);
        Drive* drive = entry.drive.get();
        entries_.push_back(std::move(entry));
        const bool checkIcModel = ctx_.checkIcModel;
        checks_.start([drive, checkIcModel] {
            drive->accepted = check_target_drive(drive->record, checkIcModel, &drive->lost);
        });
    }

    void add_record(Dlist::DEVICE_INF& record, int port, QStandardItem* hub_item) {
        const std::size_t accepted = ctx_.target->size();
        const std::string display =
            display_name(record.string_data(Dlist::UDK_NAME), port, accepted);
        record.setUserData(Dlist::UDK_NAME, display);
        if (ctx_.items) {
            QStandardItem* item =
                ctx_.items->append(ctx_.usbTopology ? hub_item : nullptr, UsbTreeItems::Icon::Usb,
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
    std::vector<Entry> entries_;   // walk order
    std::set<std::string> visited_hubs_;
    std::optional<std::vector<platform::InterfaceNode>> interfaces_;
    TargetCheckPool checks_; // declared last: stopped before the entries go
};

} // namespace

bool check_target_drive(Dlist::DEVICE_INF& record, bool checkIcModel, std::string* lost) {
    if (!isTarget_common(record, checkIcModel, lost))
        return false;
    record.setUserData<std::int32_t>(Dlist::UDK_DRIVE_NUMBER,
                                     parse_drive_path(record.string_data(Dlist::UDK_PATH)).number);
    lookup_drive_interface(record);
    return true;
}

void enumerate_usb(const EnumContext& context) {
    if (!context.target)
        return;
    Walk walk(context);
    for (const std::string& controller : platform::usb_tree().host_controllers())
        walk.controller(controller);
    walk.finish();
}
