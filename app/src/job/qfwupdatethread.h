#pragma once
// QFwUpdateThread: the update worker of a production job. It runs the selected steps, in their
// fixed order, on each device of its list (one device in parallel mode, all of them in turn in
// serial mode), switches the chip between boot ROM, golden and normal firmware as the steps
// need, and waits after every restart until the device has come back.
//
// The worker never touches a model or widget: it reports each device's state text, progress and
// result through queued signals naming the device by its UDK_PATH, and the front end applies
// them. Arrival notices reach RECEIVE_Device_Arrival on the controller's thread.

#include "disklist.h"
#include "flashinf.h"
#include "qfwupdatedata.h"
#include "sptiupdate.h"

#include <QModelIndex>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class JobLine;
class SerialSource;
class QEventLoop;
class QTimer;
class qFormat_Disk;

class QFwUpdateThread : public QThread {
    Q_OBJECT
public:
    // State texts of a device.
    static QString state_waiting() { return tr("WAITING"); }
    static QString state_updating() { return tr("UPDATING"); }
    static QString state_pass() { return tr("PASS"); }
    static QString state_fail() { return tr("FAIL"); }

    // How long a restarted device has to come back.
    static constexpr int kBootWaitSeconds = 30;

    QFwUpdateThread();
    // Ends a wait in progress and waits for the thread to end.
    ~QFwUpdateThread() override;

    // Set before start(). `devices` are records of the enumeration's list (non-owning, they must
    // outlive the run); `formatter` and `formatterLock` are shared by the workers of one job.
    void setup(const Dlist::DLIST_SEL& devices, const QFwUpdateData& data, qFormat_Disk* formatter,
               QMutex* formatterLock);

    // Shortens the wait after a restart (tests); the default is kBootWaitSeconds.
    void set_boot_wait_ms(int milliseconds) { bootWaitMs_ = milliseconds; }

    // The steps on the current device; true when all selected ones passed. The first failure
    // ends the sequence, is logged "Update Stopped! reason: %s" and kept as failure_text().
    bool Update_device_single();

    // What Change_Boot does with a chip that already runs the target: leave it alone, or write
    // the boot change information again (and restart it, with AfterSwitch::Restart).
    enum class WhenCurrent { Skip, SwitchAgain };
    // Whether Change_Boot restarts the chip into the target and waits for it, or leaves the
    // switch for the next restart.
    enum class AfterSwitch { Restart, NoRestart };

    // Switches the current device to `target`. Returns 0 or -1. The boot change information is
    // written whenever the chip does not already run the target, so that a restart really
    // reaches it. A restart the chip refuses fails at once, with its cause.
    std::int32_t Change_Boot(SptiUpdate::BootTarget target, const QString& imagePath,
                             WhenCurrent whenCurrent, AfterSwitch after);
    // Waits until the current device has come back in `target`. Returns 0 or -1. A stop request
    // (platform::request_stop, or the worker's destruction) ends the wait at once: "Stopped.".
    std::int32_t Wait_Boot_Ready(SptiUpdate::BootTarget target, int milliseconds);
    // Opens the current device, runs fw_write_unlock, closes it. The unlock's result, or -1.
    std::int32_t cmd_write_unlock();
    // True when the golden image needs no writing: the chip runs it, or none is selected.
    bool golden_isReady();

    // The steps (see the .cpp files). 0 on success.
    std::int32_t Update_binary(const QString& imagePath);
    std::int32_t led_update(const QString& imagePath);
    std::int32_t Pg_update();
    std::int32_t Burn_iso();
    std::int32_t clean_mbr(bool* cleared);
    std::int32_t Write_mbr();
    std::int32_t Write_preload_files();

    // The work total of the current device, in progress units.
    qint64 work_total();

    const QFwUpdateData& job_record() const { return data_; }
    // The failure text of the last device's sequence, and with its first logged cause.
    QString failure_text() const { return failure_; }
    QString failure_reason() const;

    // The process-wide lock that serialises taking the serial and encoding the page in every
    // worker's PG step, for the serial sources that take turns (the file's counter batches its
    // takers itself).
    static QMutex& pg_lock();

signals:
    void Update_result(bool pass);
    void Flash_Info(QModelIndex CurrIdx, FLASH_INF FlashInf);
    void Thread_finished();
    // Per device (UDK_PATH): the state text; the progress value and its maximum; the outcome
    // with the failure text ("" on PASS) and the serial number the device was given.
    void Device_state(QString path, QString state);
    void Device_progress(QString path, qint64 value, qint64 maximum);
    void Device_result(QString path, bool pass, QString reason, QString serial);
    // A record of the device that could not be written, CSV or production record (the text
    // names the file or database and the cause). The device's result stands; the front ends
    // show the loss and kvlmp's exit status counts it.
    void Device_notice(QString path, QString text);
    // A wait after a restart has begun, and has run out of time (both emitted on the worker's
    // thread; the second before the wait gives its result).
    void Boot_wait_started(QString path);
    void Boot_wait_expired(QString path);

public slots:
    void RECEIVE_Device_Arrival(const Dlist::DEVICE_INF& dev);

protected:
    void run() override;

private:
    using DeviceMatcher =
        std::function<bool(const Dlist::DEVICE_INF& arrived, const Dlist::DEVICE_INF& current)>;

    // Why the job's inputs refuse it before any device is touched (job_input_check.h), or "".
    QString refuse_inputs();
    // Runs a step's body. A StepError it raises is logged CRITICAL under `operation` as
    // `logPrefix` followed by its text, kept as the device's cause (note_cause), and its code is
    // returned; otherwise the body's result.
    std::int32_t run_step(const char* operation, const QString& logPrefix,
                          const std::function<std::int32_t()>& body);
    void set_current(Dlist::DEVICE_INF* device);
    void set_matcher(DeviceMatcher matcher);
    QString current_path() const;
    // The current device's boot mode; 0 when it cannot be opened.
    int current_boot_mode();
    // Starts remembering arrivals of the current device; called before a restart is sent so
    // that an arrival before the wait begins is not lost.
    void arm_arrival();
    void disarm_arrival();
    // The wait's timer fired: the wait has timed out, whatever arrives from now on.
    void boot_wait_expired();
    bool boot_wait_over() const;
    // A stop was asked for: platform::request_stop, or the worker is being destroyed.
    bool stop_asked() const;
    void add_progress(qint64 units);
    // Emits the device's refreshed flash information and gives it.
    FLASH_INF report_device(Dlist::DEVICE_INF& device);
    // Settles the device's pool serial and writes its production record.
    void record_device(const Dlist::DEVICE_INF& device, bool pass, const FLASH_INF& info);
    // The user UUID in the current device's eFuse; empty when blank or unreadable.
    QString read_user_uuid();
    // Ends the device's sequence with `text`: kept as failure_text() and logged
    // "Update Stopped! reason: %s".
    void fail_sequence(const QString& text);
    // Keeps the first (innermost) failure logged during a device's sequence.
    void note_cause(const QString& text);
    // True when the current device shows itself as a CD-ROM (INQUIRY peripheral type 5).
    bool presents_cdrom();
    // Right before a disk-side step: the current device's identity is known, shared with no
    // other device, and reads the same over the record's path now. Empty when so, else the
    // reason (a mismatch starts with "Device changed").
    QString confirm_identity();
    // After every sequence with the format or preload step: the platform syncs and unmounts
    // what the formatter mounted on the current device. False when that failed (a pass then
    // becomes a failure: the files may not be on the disk).
    bool release_volume(bool pass);
    // The PG step's body (Pg_update): takes the serial, encodes and writes the page, and the
    // eFuse UUID when asked; raises StepError with the failing operation's code.
    std::int32_t write_page();
    // Sets up and runs the job's formatter for the current device under the formatter lock.
    std::int32_t Format_drive();

    Dlist::DLIST_SEL devices_;
    QFwUpdateData data_;
    qFormat_Disk* formatter_ = nullptr;
    QMutex* formatterLock_ = nullptr;
    int bootWaitMs_ = kBootWaitSeconds * 1000;

    // Shared with the arrival slot, under waitMutex_.
    mutable std::mutex waitMutex_;
    Dlist::DEVICE_INF* current_ = nullptr;
    DeviceMatcher matcher_;
    bool waiting_ = false;
    bool timerFired_ = false;
    QEventLoop* loop_ = nullptr;
    std::atomic<bool> arrived_{false};
    std::atomic<bool> stopping_{false};

    QTimer* timer_ = nullptr;
    // Looks at the stop request during a wait: a signal handler can only set a flag.
    QTimer* stopCheck_ = nullptr;
    qint64 progress_ = 0;
    qint64 progressMax_ = 0;
    QString failure_;
    QString cause_;

    // The line's database, on the worker's thread for the length of run(); null without one.
    std::unique_ptr<JobLine> line_;
    // Where the PG step's serials come from (the pool through line_, or the file's counter).
    std::unique_ptr<SerialSource> serial_source_;
    QString deviceSerial_;  // the serial the current device's page was given; empty: none
    const char* step_ = ""; // the step the current device is in, for its record
};
