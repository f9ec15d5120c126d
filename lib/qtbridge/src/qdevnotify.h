#pragma once
// The relay between the platform's device notifier and the hot-plug base.
//
// On Windows the notices come from a hidden window's device-change messages; here they come from
// the running backend's notifier, whose callback may run on a thread of the backend. The
// receiver (qDevNotifyPrivateWidget, named after the window it stands for) queues every notice
// onto its own thread and only there turns it into a record: drive number, target check,
// interface look-up. The relay re-emits the records.

#include "disklist.h"

#include "platform/device_notifier.h"

#include <QObject>

#include <memory>
#include <mutex>

class qDevNotifyPrivateWidget : public QObject {
    Q_OBJECT
public:
    qDevNotifyPrivateWidget();
    // Stops the notices still on their way from reaching this object.
    ~qDevNotifyPrivateWidget() override;

    // Registers the classes of `type` (bits 1 disk, 2 CD-ROM, 4 volume) with the notifier; a
    // failure is logged and leaves the later classes unregistered.
    void register_device_notification(quint32 type);
    void unregister_device_notification(quint32 type);

signals:
    void send_Device_Arrival(Dlist::DEVICE_INF dev);
    void send_Device_Removal(Dlist::DEVICE_INF dev);

private:
    // One notice, on this object's thread.
    void notifierEvent(const platform::DeviceNotice& notice);

    // Shared with the notifier's callback, which may outlive this object.
    struct Inbox {
        std::mutex mutex;
        qDevNotifyPrivateWidget* receiver = nullptr;
    };
    std::shared_ptr<Inbox> inbox_;
    std::shared_ptr<platform::DeviceNotifier> notifier_;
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
