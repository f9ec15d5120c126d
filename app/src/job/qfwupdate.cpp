/*
 * Drives a job's worker threads. Start_FwUpdate_Thread builds update workers, either one per
 * device or one for all, and gives them a single shared formatter guarded by formatterLock_. It
 * connects their signals to forwarding slots and starts them. The query and format entry points
 * start one thread per device. Update and query jobs share workerCount_ and finishedCount_: each
 * start resets them, and the finished signal goes out when the count of ended workers reaches the
 * number started.
 */
#include "qfwupdate.h"

#include "diskpartprocess.h"
#include "qfwupdatethread.h"
#include "qquiry_device.h"
#include "tool_settings_record.h"

QFwUpdate::QFwUpdate(QObject* parent)
    : QObject(parent), bootWaitMs_(QFwUpdateThread::kBootWaitSeconds * 1000) {
    // These registrations let the device, job and flash-info types travel through queued signals.
    Dlist::register_meta_types();
    QFwUpdateData::register_meta_type();
    FLASH_INF::register_meta_type();
}

namespace {

// Threads are destroyed only after they have ended.
template <typename Worker> void replace_workers(std::vector<std::unique_ptr<Worker>>& workers) {
    // Each thread is waited for before its object is deleted, so no QThread object is destroyed
    // while its thread still runs.
    for (auto& worker : workers)
        worker->wait();
    workers.clear();
}

} // namespace

QFwUpdate::~QFwUpdate() {
    // The update workers use the formatter; they go first.
    updateWorkers_.clear();
    replace_workers(formatWorkers_);
    replace_workers(queryWorkers_);
}

void QFwUpdate::Start_FwUpdate_Thread(Dlist::DLIST_SEL devs, const QFwUpdateData& fwdata) {
    // Parallel mode starts one worker per device, and each worker gets a list holding only its own
    // device. Otherwise a single worker walks all devices in order. For example, with three
    // devices, parallel gives three workers of one device each, and serial mode gives one worker
    // with all three.
    const bool parallel = (fwdata.settings.MenuUpdate & menu_update::kParallel) != 0;
    workerCount_ = parallel ? static_cast<int>(devs.size()) : 1;
    finishedCount_ = 0;
    emit send_qfwupdate_started();

    // The old update workers go first because they point at the old formatter. Then the format
    // workers are replaced by one fresh formatter shared by every update worker of this job.
    updateWorkers_.clear();
    replace_workers(formatWorkers_);
    formatWorkers_.push_back(std::make_unique<qFormat_Disk>());
    for (int i = 0; i < workerCount_; ++i) {
        auto worker = std::make_unique<QFwUpdateThread>();
        connect(worker.get(), &QFwUpdateThread::Update_result, this,
                &QFwUpdate::Forward_Update_status);
        connect(worker.get(), &QFwUpdateThread::Flash_Info, this, &QFwUpdate::Forward_Flash_Info);
        connect(worker.get(), &QFwUpdateThread::Thread_finished, this,
                &QFwUpdate::Collect_Update_Thread_finished);
        connect(worker.get(), &QFwUpdateThread::Device_state, this, &QFwUpdate::Device_state);
        connect(worker.get(), &QFwUpdateThread::Device_progress, this, &QFwUpdate::Device_progress);
        connect(worker.get(), &QFwUpdateThread::Device_result, this, &QFwUpdate::Device_result);
        connect(worker.get(), &QFwUpdateThread::Device_notice, this, &QFwUpdate::Device_notice);
        // Each arrival is relayed to every update worker, and each worker keeps only the ones its
        // matcher accepts as its own device.
        connect(this, &QFwUpdate::SEND_Device_Arrival, worker.get(),
                &QFwUpdateThread::RECEIVE_Device_Arrival);
        updateWorkers_.push_back(std::move(worker));
    }
    // setup must come before start, because run works on the copied devices and job record.
    for (int i = 0; i < workerCount_; ++i) {
        const Dlist::DLIST_SEL mine = parallel ? Dlist::DLIST_SEL{devs[i]} : devs;
        QFwUpdateThread& worker = *updateWorkers_[i];
        worker.set_boot_wait_ms(bootWaitMs_);
        worker.setup(mine, fwdata, formatWorkers_.front().get(), &formatterLock_);
        worker.start(QThread::InheritPriority);
    }
}

// Fires once, when the number of Thread_finished signals reaches the number of workers started.
void QFwUpdate::Collect_Update_Thread_finished() {
    if (++finishedCount_ == workerCount_)
        emit send_qfwupdate_finished();
}

void QFwUpdate::Start_QuiryDVInf_Thread(const Dlist::DLIST_SEL& devlist) {
    // An empty list starts no thread, so the finish is reported at once; otherwise nobody would
    // report it.
    if (devlist.empty()) {
        emit QuiryInfo_finished();
        return;
    }
    replace_workers(queryWorkers_);
    workerCount_ = static_cast<int>(devlist.size());
    finishedCount_ = 0;
    for (Dlist::DEVICE_INF* device : devlist) {
        auto worker = std::make_unique<qQuiry_device>();
        connect(worker.get(), &qQuiry_device::Send_FlashInfo, this, &QFwUpdate::Forward_Flash_Info);
        // Query workers are counted by QThread::finished, not by a signal of their own.
        connect(worker.get(), &QThread::finished, this, &QFwUpdate::Collect_Quiry_Thread_finished);
        worker->set_device(device);
        worker->start(QThread::InheritPriority);
        queryWorkers_.push_back(std::move(worker));
    }
}

void QFwUpdate::Collect_Quiry_Thread_finished() {
    if (++finishedCount_ == workerCount_)
        emit QuiryInfo_finished();
}

void QFwUpdate::Start_FormatDV_Thread(const Dlist::DLIST_SEL& devs, QString Partition_type,
                                      QString Format, QString Vol_Label) {
    // Waits for and drops the previous format workers, including the formatter an update job was
    // given. Then one formatter thread starts per device and reports through Update_status, and
    // these finishes are not counted.
    replace_workers(formatWorkers_);
    for (Dlist::DEVICE_INF* device : devs) {
        auto worker = std::make_unique<qFormat_Disk>();
        connect(worker.get(), &qFormat_Disk::send_qFormat_Disk_status, this,
                &QFwUpdate::Forward_Update_status);
        worker->setup(device, Partition_type, Format, Vol_Label);
        worker->start(QThread::InheritPriority);
        formatWorkers_.push_back(std::move(worker));
    }
}

void QFwUpdate::Forward_Update_status(bool pass) {
    emit Update_status(pass);
}

void QFwUpdate::Forward_Flash_Info(QModelIndex CurrIdx, const FLASH_INF& FlashInf) {
    emit Qidx_Flash_Info(CurrIdx, FlashInf);
}

void QFwUpdate::RECEIVE_Device_Arrival(const Dlist::DEVICE_INF& dev) {
    emit SEND_Device_Arrival(dev);
}
