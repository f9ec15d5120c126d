/*
 * Builds USB tree items before they go into a model. append creates the rows and notes their
 * icons, and link_record notes which list position each item stands for. attach then sets the
 * icons, moves the top rows into the model, and stores each item's index in the record at its
 * position.
 */
#include "usb_tree_items.h"

#include <QStandardItem>
#include <QStandardItemModel>

#include <mutex>

// Resources of a static library register only when asked to; outside any namespace by rule.
static void init_enum_usb_resources() {
    Q_INIT_RESOURCE(enum_usb);
}

// Until attach, the top rows belong to this object; after it, the model owns them.
UsbTreeItems::~UsbTreeItems() {
    if (!attached_) {
        // Children go with their parents.
        for (QStandardItem* item : top_rows_)
            delete item;
    }
}

QStandardItem* UsbTreeItems::append(QStandardItem* parent, Icon icon, const QString& text) {
    auto* item = new QStandardItem(text);
    item->setEditable(false);
    if (parent)
        parent->appendRow(item);
    else
        top_rows_.push_back(item);
    icons_.emplace_back(item, icon);
    return item;
}

void UsbTreeItems::link_record(QStandardItem* item, std::size_t position) {
    records_.emplace_back(item, position);
}

void UsbTreeItems::attach(QStandardItemModel& model, Dlist::list& target) {
    // A second attach does nothing, so rows are never added to a model twice.
    if (attached_)
        return;
    attached_ = true;
    for (const auto& [item, icon] : icons_)
        item->setIcon(usb_tree_icon(icon));
    QStandardItem* root = model.invisibleRootItem();
    for (QStandardItem* item : top_rows_)
        root->appendRow(item);
    // The list's lock keeps its size and records fixed while the indexes are written.
    std::lock_guard<std::recursive_mutex> lock(target.mutex());
    for (const auto& [item, position] : records_) {
        // A walk that started after this one may have refilled the list already.
        if (position < target.size())
            target[position].setUserData(Dlist::UDK_USB_TREE_INDEX, item->index());
    }
}

QIcon usb_tree_icon(UsbTreeItems::Icon icon) {
    static std::once_flag once;
    std::call_once(once, init_enum_usb_resources);
    switch (icon) {
    case UsbTreeItems::Icon::Controller:
        return QIcon(QStringLiteral(":/enum_usb/usb_icon/controller.png"));
    case UsbTreeItems::Icon::Hub:
        return QIcon(QStringLiteral(":/enum_usb/usb_icon/hub.png"));
    case UsbTreeItems::Icon::Usb:
        break;
    }
    return QIcon(QStringLiteral(":/enum_usb/usb_icon/usb.png"));
}
