/*
 * Receives the platform notifier's notices and turns each disk, CD-ROM or volume notice into a
 * record on this object's thread. It runs the target check on the pool and emits the records in
 * notice order. The Inbox is shared by the notifier callback, the checks and the widget. Its
 * receiver is cleared under its mutex on destruction, so callbacks and checks that outlive the
 * widget post nothing. qDevNotifyObject forwards the widget's two signals.
 */
#include "qdevnotify.h"

#include "enum_usb_common.h"
#include "lib_log.h"
#include "queue_handover.h"
#include "spti.h"
#include "target_check_pool.h"

#include "platform/services.h"
#include "platform/usb_tree.h"

#include <algorithm>
#include <cctype>

namespace {

const quint32 kNotifyClasses[] = {platform::kNotifyDisk, platform::kNotifyCdRom,
                                  platform::kNotifyVolume};

// Each byte passes through unsigned char, because tolower is undefined for negative values other
// than EOF.
std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

qDevNotifyPrivateWidget::qDevNotifyPrivateWidget()
    : inbox_(std::make_shared<Inbox>()), notifier_(platform::services().notifier),
      checks_(std::make_unique<TargetCheckPool>()) {
    inbox_->receiver = this;
    std::shared_ptr<Inbox> inbox = inbox_;
    // The callback holds its own copy of the Inbox pointer, so the Inbox stays alive after the
    // widget for as long as the notifier keeps the callback.
    notifier_->set_callback([inbox](const platform::DeviceNotice& notice) {
        // Posting under the lock: the receiver cannot finish its destructor meanwhile, and a
        // destroyed receiver's pending calls are dropped by Qt.
        std::lock_guard<std::mutex> lock(inbox->mutex);
        if (qDevNotifyPrivateWidget* receiver = inbox->receiver) {
            queue_handover::post(receiver, [receiver, notice] { receiver->notifierEvent(notice); });
        }
    });
}

// The order matters. The receiver is cleared first, so a callback or a check waiting for the lock
// posts nothing. Then the callback is dropped. Last, the pool is reset; it waits for the running
// checks, which then find no receiver.
qDevNotifyPrivateWidget::~qDevNotifyPrivateWidget() {
    {
        std::lock_guard<std::mutex> lock(inbox_->mutex);
        inbox_->receiver = nullptr;
    }
    notifier_->set_callback({});
    checks_.reset();
}

void qDevNotifyPrivateWidget::register_device_notification(quint32 type) {
    for (const quint32 bit : kNotifyClasses) {
        if ((type & bit) == 0)
            continue;
        const std::uint32_t rc = notifier_->register_classes(bit);
        if (rc != 0) {
            LIB_LOG(LOG_CRITICAL, "RegisterDeviceNotification Failed. (%s)",
                    system_error_text(rc).c_str());
            // The first failing class stops the loop and skips the success message.
            return;
        }
    }
    LIB_LOG(LOG_INFO, "RegisterDeviceNotification Success.");
}

void qDevNotifyPrivateWidget::unregister_device_notification(quint32 type) {
    for (const quint32 bit : kNotifyClasses) {
        if ((type & bit) == 0)
            continue;
        const std::uint32_t rc = notifier_->unregister_classes(bit);
        // Unlike registration, a failure here is only logged, and the later classes are still
        // tried.
        if (rc != 0)
            LIB_LOG(LOG_CRITICAL, "UnregisterDeviceNotification fail. (%s)",
                    system_error_text(rc).c_str());
    }
}

void qDevNotifyPrivateWidget::notifierEvent(const platform::DeviceNotice& notice) {
    if (notice.device_class != platform::kNotifyDisk &&
        notice.device_class != platform::kNotifyCdRom &&
        notice.device_class != platform::kNotifyVolume)
        return;
    LIB_LOG(LOG_DEBUG, "%s, type = %u", notice.interface_path.c_str(), notice.device_class);

    auto pending = std::make_shared<Pending>();
    pending->kind = notice.kind;
    Dlist::DEVICE_INF& record = pending->record;
    record.setUserData<std::uint32_t>(Dlist::UDK_NOTIFY_TYPE, notice.device_class);
    const std::string iface = lower_case(notice.interface_path);
    record.setUserData(Dlist::UDK_INTERFACE_PATH, iface);
    // A removed device has no number any more; a volume reports the disk that holds it.
    const auto number = platform::usb_tree().drive_number(iface);
    record.setUserData(Dlist::UDK_PATH,
                       number ? drive_path_text(number->device_type, number->device_number)
                              : std::string());

    // The notice is queued before its check starts, so the deque keeps the notices in the order
    // they came, whatever order their checks finish in.
    pending_.push_back(pending);
    std::shared_ptr<Inbox> inbox = inbox_;
    checks_->start([pending, inbox] {
        // The same chip-model check as the walk's: nothing is written to a device that is not
        // identified as one of the table's chips.
        check_target_drive(pending->record, true);
        // Set only once the record is complete; the atomic flag is what the receiver's thread
        // reads before it touches the record.
        pending->checked = true;
        std::lock_guard<std::mutex> lock(inbox->mutex);
        if (qDevNotifyPrivateWidget* receiver = inbox->receiver)
            queue_handover::post(receiver, [receiver] { receiver->emit_checked(); });
    });
}

// Example: notices A then B. If B's check ends first, this call finds A unchecked and emits
// nothing. When A's check ends, the call emits A and then B.
void qDevNotifyPrivateWidget::emit_checked() {
    // A later notice may be checked first; it waits for the ones before it.
    while (!pending_.empty() && pending_.front()->checked) {
        // The pointer is copied before the pop, so the record stays alive while the signal carries
        // it.
        const std::shared_ptr<Pending> done = pending_.front();
        pending_.pop_front();
        if (done->kind == platform::NoticeKind::Arrival)
            emit send_Device_Arrival(done->record);
        else
            emit send_Device_Removal(done->record);
    }
}

qDevNotifyObject::qDevNotifyObject() {
    Dlist::register_meta_types();
    connect(&widget_, &qDevNotifyPrivateWidget::send_Device_Arrival, this,
            &qDevNotifyObject::receive_Device_Arrival);
    connect(&widget_, &qDevNotifyPrivateWidget::send_Device_Removal, this,
            &qDevNotifyObject::receive_Device_Removal);
}

qDevNotifyObject::~qDevNotifyObject() = default;

void qDevNotifyObject::receive_start_notify(quint32 type) {
    widget_.register_device_notification(type);
}

void qDevNotifyObject::receive_stop_notify(quint32 type) {
    widget_.unregister_device_notification(type);
}

// The device slots take the record by value, as the queued signals that reach them deliver it.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void qDevNotifyObject::receive_Device_Arrival(Dlist::DEVICE_INF dev) {
    emit send_Device_Arrival(dev);
}

// NOLINTNEXTLINE(performance-unnecessary-value-param)
void qDevNotifyObject::receive_Device_Removal(Dlist::DEVICE_INF dev) {
    emit send_Device_Removal(dev);
}
