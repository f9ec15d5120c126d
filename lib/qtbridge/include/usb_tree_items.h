#pragma once
// The USB topology items of one enumeration. The walk builds them detached on the enumeration
// thread (text only: icons are pixmaps, which belong to the GUI thread); attach() then adds them
// to the window's tree model on the model's own thread.

#include "disklist.h"

#include <QIcon>
#include <QString>

#include <cstddef>
#include <utility>
#include <vector>

class QStandardItem;
class QStandardItemModel;

class UsbTreeItems {
public:
    enum class Icon { Controller, Hub, Usb };

    UsbTreeItems() = default;
    // Deletes the items that were never attached.
    ~UsbTreeItems();
    UsbTreeItems(const UsbTreeItems&) = delete;
    UsbTreeItems& operator=(const UsbTreeItems&) = delete;

    // A new item with `text` as the last row under `parent` (null: a top-level row). The item
    // belongs to this object until attach().
    QStandardItem* append(QStandardItem* parent, Icon icon, const QString& text);
    // `item` shows the record at `position` of the enumeration's list.
    void link_record(QStandardItem* item, std::size_t position);

    // On the model's thread: gives the items their icons, appends the top-level rows to the
    // model's root and stores each linked record's UDK_USB_TREE_INDEX. The model owns the items
    // afterwards; a second call does nothing.
    void attach(QStandardItemModel& model, Dlist::list& target);

    const std::vector<QStandardItem*>& top_rows() const { return top_rows_; }

private:
    std::vector<QStandardItem*> top_rows_;
    std::vector<std::pair<QStandardItem*, Icon>> icons_;
    std::vector<std::pair<QStandardItem*, std::size_t>> records_;
    bool attached_ = false;
};

// The tree icon of a level, from ":/enum_usb/usb_icon/"; a null icon when the resource is
// missing. GUI thread only.
QIcon usb_tree_icon(UsbTreeItems::Icon icon);
