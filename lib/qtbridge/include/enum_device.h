#pragma once
// The enumeration controller and hot-plug.
//
// ENUM_DEVICE owns the list of found devices, runs the USB walk on an enumeration thread of its
// own when asked (on_searchDevice_triggered), adds the walk's tree items to the window's model
// on its own thread and then announces the list (diskList_isReady). It turns the platform's
// arrival and removal notices into records, matches them against its list and passes them on;
// with auto search on, every notice also starts a new enumeration.
//
// Threads: ENUM_DEVICE, its relay and the hot-plug target check live on the thread that creates
// ENUM_DEVICE (the GUI thread); the walk runs on the enumeration thread. The list is handed over
// by pointer: nobody but the walk uses it between send_search_prepare and diskList_isReady.
// One ENUM_DEVICE per process at a time: its relay is the platform notifier's only listener.

#include "disklist.h"

#include "platform/device_notifier.h"

#include <QObject>
#include <QPointer>
#include <QThread>

#include <deque>
#include <memory>
#include <mutex>

class QStandardItemModel;
class UsbTreeItems;
class qDevNotifyObject;

// Notification classes of a registration mask (the platform's notice classes).
constexpr quint32 kNotifyTypeDisk = platform::kNotifyDisk;
constexpr quint32 kNotifyTypeCdRom = platform::kNotifyCdRom;
constexpr quint32 kNotifyTypeVolume = platform::kNotifyVolume;

// The hot-plug base: creates the relay that delivers arrival and removal records on this
// object's thread, and forwards registration requests to it.
class UsbDetect_Backstage : public QObject {
    Q_OBJECT
public:
    explicit UsbDetect_Backstage(QObject* parent = nullptr);
    ~UsbDetect_Backstage() override;

signals:
    void send_start_notify(quint32 type);
    void send_stop_notify(quint32 type);

public slots:
    virtual void start_device_notify(quint32 type);
    virtual void stop_device_notify(quint32 type);
    virtual void receive_Device_Arrival(Dlist::DEVICE_INF dev);
    virtual void receive_Device_Removal(Dlist::DEVICE_INF dev);

private:
    std::unique_ptr<qDevNotifyObject> relay_;
};

// The enumeration worker; lives on the enumeration thread.
class CREATE_DEVLIST : public QObject {
    Q_OBJECT
public:
    // Without a model no tree items are made.
    CREATE_DEVLIST(bool withItems, bool usbTopology, bool checkIcModel);
    ~CREATE_DEVLIST() override;

    // The tree items of the oldest finished walk not taken yet; null when none (or no model).
    // Thread-safe.
    std::unique_ptr<UsbTreeItems> take_items();

signals:
    void Send_Enum_finished();

public slots:
    // Clears the list, walks the USB tree into it and emits Send_Enum_finished. Returns 0.
    int EnumDevice(Dlist::list* pDiskList);

private:
    const bool withItems_;
    const bool usbTopology_;
    const bool checkIcModel_;
    std::mutex items_mutex_;
    std::deque<std::unique_ptr<UsbTreeItems>> finished_items_;
};

class ENUM_DEVICE : public UsbDetect_Backstage {
    Q_OBJECT
public:
    // `model` (may be null) is the window's USB tree model; it must outlive this object or be
    // destroyed by Qt (a destroyed model is simply no longer filled).
    ENUM_DEVICE(QObject* parent, bool checkIcModel, bool usbTopology, QStandardItemModel* model);
    ~ENUM_DEVICE() override;

    Dlist::list* device_list() { return &list_; }
    bool auto_search() const { return autoSearch_; }
    quint32 notify_mask() const { return mask_; }

signals:
    void send_search_prepare();
    void diskList_isReady(Dlist::list* pDiskList);
    void send_Device_Arrival(Dlist::DEVICE_INF dev);
    void send_Device_Removal(Dlist::DEVICE_INF dev);
    void Start_EnumDevice(Dlist::list* pDiskList, QPrivateSignal);

public slots:
    void on_autoSearch_setEnabled(bool enable);
    void on_searchDevice_triggered();
    void start_device_notify(quint32 type) override;
    void stop_device_notify(quint32 type) override;

private slots:
    void receive_Device_Arrival(Dlist::DEVICE_INF dev) override;
    void receive_Device_Removal(Dlist::DEVICE_INF dev) override;
    void receive_Disklist_ready();

private:
    void start_enumeration();

    QThread thread_;
    CREATE_DEVLIST* worker_; // lives on thread_, deleted once thread_ has ended
    Dlist::list list_;
    quint32 mask_ = kNotifyTypeDisk | kNotifyTypeCdRom;
    bool autoSearch_ = false;
    QPointer<QStandardItemModel> model_;
};
