#pragma once
// QFwUpdate: the update controller. It creates the update, query and format workers on
// request, forwards what they report, counts finished workers, and relays device arrivals to
// the update workers waiting for a restarted device. It lives on the job thread; the workers'
// signals reach it queued, so its counters need no lock.

#include "disklist.h"
#include "flashinf.h"
#include "qfwupdatedata.h"

#include <QModelIndex>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QFwUpdateThread;
class qFormat_Disk;
class qQuiry_device;

class QFwUpdate : public QObject {
    Q_OBJECT
public:
    explicit QFwUpdate(QObject* parent = nullptr);
    // Ends waits in progress and waits for every worker thread.
    ~QFwUpdate() override;

    // The wait for a restarted device given to new update workers (tests shorten it).
    void set_boot_wait_ms(int milliseconds) { bootWaitMs_ = milliseconds; }

    int worker_count() const { return workerCount_; }
    int finished_count() const { return finishedCount_; }

signals:
    void send_qfwupdate_started();
    void Update_status(bool pass);
    void send_qfwupdate_finished();
    void Qidx_Flash_Info(QModelIndex CurrIdx, FLASH_INF FlashInf);
    void QuiryInfo_finished();
    void SEND_Device_Arrival(Dlist::DEVICE_INF dev);
    // Forwarded from the update workers; see QFwUpdateThread.
    void Device_state(QString path, QString state);
    void Device_progress(QString path, qint64 value, qint64 maximum);
    void Device_result(QString path, bool pass, QString reason, QString serial);
    void Device_notice(QString path, QString text);

public slots:
    void Start_FwUpdate_Thread(Dlist::DLIST_SEL devs, const QFwUpdateData& fwdata);
    void Start_FormatDV_Thread(const Dlist::DLIST_SEL& devs, QString Partition_type, QString Format,
                               QString Vol_Label);
    void Start_QuiryDVInf_Thread(const Dlist::DLIST_SEL& devlist);
    void Forward_Update_status(bool pass);
    void Collect_Update_Thread_finished();
    void Forward_Flash_Info(QModelIndex CurrIdx, const FLASH_INF& FlashInf);
    void Collect_Quiry_Thread_finished();
    void RECEIVE_Device_Arrival(const Dlist::DEVICE_INF& dev);

private:
    int workerCount_ = 0;
    int finishedCount_ = 0;
    std::vector<std::unique_ptr<qQuiry_device>> queryWorkers_;
    std::vector<std::unique_ptr<qFormat_Disk>> formatWorkers_;
    std::vector<std::unique_ptr<QFwUpdateThread>> updateWorkers_;
    // Makes the set-up and run of the job's one formatter a unit per device.
    QMutex formatterLock_;
    int bootWaitMs_;
};
