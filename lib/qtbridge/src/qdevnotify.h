#pragma once
// The relay between the platform's device notifier and the hot-plug base.
//
// On Windows the notices come from a hidden window's device-change messages; here they come from
// the running backend's notifier, whose callback may run on a thread of the backend. The
// receiver (qDevNotifyPrivateWidget, named after the window it stands for) queues every notice
// onto its own thread and there turns it into a record (class, interface path, drive number).
// The target check and the interface look-up, several device commands each, run on a bounded
// pool, so that the restarts of a whole station are checked at once and the receiver's thread
// stays free; the records are emitted on the receiver's thread in the order the notices came.
// The relay re-emits the records.

#include "disklist.h"

#include "platform/device_notifier.h"

#include <QObject>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

class TargetCheckPool;

class qDevNotifyPrivateWidget : public QObject {
    Q_OBJECT
public:
    qDevNotifyPrivateWidget();
    // Stops the notices still on their way from reaching this object; drops the checks not
    // started yet and waits for the running ones.
    ~qDevNotifyPrivateWidget() override;

    // Registers the classes of `type` (bits 1 disk, 2 CD-ROM, 4 volume) with the notifier; a
    // failure is logged and leaves the later classes unregistered.
    void register_device_notification(quint32 type);
    void unregister_device_notification(quint32 type);

signals:
    void send_Device_Arrival(Dlist::DEVICE_INF dev);
    void send_Device_Removal(Dlist::DEVICE_INF dev);

private:
    // A notice on its way: its record, complete once `checked` is set by the check's thread.
    struct Pending {
        platform::NoticeKind kind = platform::NoticeKind::Arrival;
        Dlist::DEVICE_INF record;
        std::atomic<bool> checked{false};
    };

    // One notice, on this object's thread.
    void notifierEvent(const platform::DeviceNotice& notice);
    // Emits the checked records at the head of the queue, in notice order.
    void emit_checked();

    // Shared with the notifier's callback and the checks, which may outlive this object.
    struct Inbox {
        std::mutex mutex;
        qDevNotifyPrivateWidget* receiver = nullptr;
    };
    std::shared_ptr<Inbox> inbox_;
    std::shared_ptr<platform::DeviceNotifier> notifier_;
    std::deque<std::shared_ptr<Pending>> pending_; // notice order; this object's thread only
    std::unique_ptr<TargetCheckPool> checks_;      // stopped first on destruction
};

class qDevNotifyObject : public QObject {
    Q_OBJECT
public:
    qDevNotifyObject();
    ~qDevNotifyObject() override;

signals:
    void send_Device_Arrival(Dlist::DEVICE_INF dev);
    void send_Device_Removal(Dlist::DEVICE_INF dev);

public slots:
    void receive_start_notify(quint32 type);
    void receive_stop_notify(quint32 type);

private slots:
    void receive_Device_Arrival(Dlist::DEVICE_INF dev);
    void receive_Device_Removal(Dlist::DEVICE_INF dev);

private:
    qDevNotifyPrivateWidget widget_;
};
