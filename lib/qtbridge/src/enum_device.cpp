#include "enum_device.h"

#include "enum_usb_common.h"
#include "lib_log.h"
#include "qdevnotify.h"
#include "usb_tree_items.h"

#include <QStandardItemModel>

UsbDetect_Backstage::UsbDetect_Backstage(QObject* parent)
    : QObject(parent), relay_(std::make_unique<qDevNotifyObject>()) {
    Dlist::register_meta_types();
    connect(this, &UsbDetect_Backstage::send_start_notify, relay_.get(),
            &qDevNotifyObject::receive_start_notify);
    connect(this, &UsbDetect_Backstage::send_stop_notify, relay_.get(),
            &qDevNotifyObject::receive_stop_notify);
    connect(relay_.get(), &qDevNotifyObject::send_Device_Arrival, this,
            &UsbDetect_Backstage::receive_Device_Arrival);
    connect(relay_.get(), &qDevNotifyObject::send_Device_Removal, this,
            &UsbDetect_Backstage::receive_Device_Removal);
}

UsbDetect_Backstage::~UsbDetect_Backstage() = default;

void UsbDetect_Backstage::start_device_notify(quint32) {}
void UsbDetect_Backstage::stop_device_notify(quint32) {}
// The device slots take the record by value, as the queued signals that reach them deliver it.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void UsbDetect_Backstage::receive_Device_Arrival(Dlist::DEVICE_INF) {}
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void UsbDetect_Backstage::receive_Device_Removal(Dlist::DEVICE_INF) {}

CREATE_DEVLIST::CREATE_DEVLIST(bool withItems, bool usbTopology, bool checkIcModel)
    : withItems_(withItems), usbTopology_(usbTopology), checkIcModel_(checkIcModel) {}

CREATE_DEVLIST::~CREATE_DEVLIST() = default;

std::unique_ptr<UsbTreeItems> CREATE_DEVLIST::take_items() {
    std::lock_guard<std::mutex> lock(items_mutex_);
    if (finished_items_.empty())
        return nullptr;
    std::unique_ptr<UsbTreeItems> items = std::move(finished_items_.front());
    finished_items_.pop_front();
    return items;
}

int CREATE_DEVLIST::EnumDevice(Dlist::list* pDiskList) {
    pDiskList->clear();
    auto items = withItems_ ? std::make_unique<UsbTreeItems>() : nullptr;
    EnumContext context;
    context.target = pDiskList;
    context.usbTopology = usbTopology_;
    context.checkIcModel = checkIcModel_;
    context.items = items.get();
    enumerate_usb(context);
    pDiskList->mark_identity_conflicts();
    if (items) {
        std::lock_guard<std::mutex> lock(items_mutex_);
        finished_items_.push_back(std::move(items));
    }
    emit Send_Enum_finished();
    return 0;
}

namespace {

// The keys that name the device's disk. A bridge that shows a CD-ROM as well announces it as
// an interface of its own; its arrival must not turn the record's disk into the CD-ROM, which
// the disk-side steps cannot use.
std::vector<std::int32_t> keys_kept_on_arrival(const Dlist::DEVICE_INF& known,
                                               const Dlist::DEVICE_INF& arrived) {
    const bool knownDisk =
        parse_drive_path(known.string_data(Dlist::UDK_PATH)).type == kDriveTypeDisk;
    const bool arrivedDisk =
        parse_drive_path(arrived.string_data(Dlist::UDK_PATH)).type == kDriveTypeDisk;
    if (knownDisk && !arrivedDisk)
        return {Dlist::UDK_PATH,        Dlist::UDK_DRIVE_NUMBER,       Dlist::UDK_INTERFACE_PATH,
                Dlist::UDK_INSTANCE_ID, Dlist::UDK_PARENT_INSTANCE_ID, Dlist::UDK_DISK_SEQUENCE,
                Dlist::UDK_NOTIFY_TYPE};
    return {};
}

} // namespace

ENUM_DEVICE::ENUM_DEVICE(QObject* parent, bool checkIcModel, bool usbTopology,
                         QStandardItemModel* model)
    : UsbDetect_Backstage(parent),
      worker_(new CREATE_DEVLIST(model != nullptr, usbTopology, checkIcModel)), model_(model) {
    worker_->moveToThread(&thread_);
    connect(worker_, &CREATE_DEVLIST::Send_Enum_finished, this,
            &ENUM_DEVICE::receive_Disklist_ready);
    connect(this, &ENUM_DEVICE::Start_EnumDevice, worker_, &CREATE_DEVLIST::EnumDevice);
    thread_.setObjectName(QStringLiteral("enumeration"));
    thread_.start(QThread::InheritPriority);
    emit send_start_notify(mask_);
}

ENUM_DEVICE::~ENUM_DEVICE() {
    LIB_LOG(LOG_INFO, "%s", "");
    emit send_stop_notify(mask_);
    mask_ = 0;
    thread_.quit();
    thread_.wait();
    // Its thread has ended: nothing runs on the worker any more, and what the thread did last is
    // ordered before this by the wait.
    delete worker_;
    list_.clear();
}

void ENUM_DEVICE::on_autoSearch_setEnabled(bool enable) {
    autoSearch_ = enable;
}

void ENUM_DEVICE::on_searchDevice_triggered() {
    start_enumeration();
}

void ENUM_DEVICE::start_device_notify(quint32 type) {
    mask_ |= type;
    emit send_start_notify(type);
}

void ENUM_DEVICE::stop_device_notify(quint32 type) {
    mask_ &= ~type;
    emit send_stop_notify(type);
}

void ENUM_DEVICE::receive_Device_Arrival(Dlist::DEVICE_INF dev) {
    {
        // A record follows only an arrival whose identity was read and matches it alone: an
        // unknown identity equals nothing, so a stranger that took the device's name is never
        // mistaken for it.
        std::lock_guard<std::recursive_mutex> lock(list_.mutex());
        Dlist::DEVICE_INF* claimed = nullptr;
        if (Dlist::DEVICE_INF* known = list_.find_same_device(dev, &claimed))
            known->mergeUserData(dev, keys_kept_on_arrival(*known, dev));
        else if (claimed)
            list_.mark_claimed_identity(*claimed, dev);
    }
    LIB_LOG(LOG_DEBUG, "%s, IC_uuid = 0x%08x, trackID = 0x%08x",
            dev.string_data(Dlist::UDK_PATH).c_str(),
            dev.unsigned_data(Dlist::UDK_IC_UUID, Dlist::kNoIcUuid), dev.track_id());
    emit send_Device_Arrival(dev);
    if (autoSearch_)
        start_enumeration();
}

void ENUM_DEVICE::receive_Device_Removal(Dlist::DEVICE_INF dev) {
    const std::string iface = dev.string_data(Dlist::UDK_INTERFACE_PATH);
    dev = Dlist::DEVICE_INF();
    {
        std::lock_guard<std::recursive_mutex> lock(list_.mutex());
        if (const Dlist::DEVICE_INF* known = list_.find(Dlist::UDK_INTERFACE_PATH, iface))
            dev = *known;
    }
    LIB_LOG(LOG_DEBUG, "%s, IC_uuid = 0x%08x, trackID = 0x%08x",
            dev.string_data(Dlist::UDK_PATH).c_str(), dev.ic_uuid(), dev.track_id());
    emit send_Device_Removal(dev);
    if (autoSearch_)
        start_enumeration();
}

void ENUM_DEVICE::receive_Disklist_ready() {
    // The walk's items join the model here, on the model's thread, before anyone hears of the
    // list.
    std::unique_ptr<UsbTreeItems> items = worker_->take_items();
    if (items && model_)
        items->attach(*model_, list_);
    emit diskList_isReady(&list_);
}

void ENUM_DEVICE::start_enumeration() {
    emit send_search_prepare();
    emit Start_EnumDevice(&list_, QPrivateSignal());
}
