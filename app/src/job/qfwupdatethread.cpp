// The worker's thread body, the per-device sequence, boot switching and the wait for a
// restarted device.

#include "qfwupdatethread.h"

#include "arrival_match.h"
#include "diskpartprocess.h"
#include "enum_usb_common.h"
#include "job_input_check.h"
#include "job_line.h"
#include "job_result_flags.h"
#include "library_text.h"
#include "preload_walk.h"
#include "proven_device.h"
#include "qquiry_device.h"
#include "scanned_serial.h"
#include "serial_source.h"
#include "step_error.h"
#include "tool_settings_record.h"

#include "lib_log.h"
#include "osk_cmd.h"
#include "spti.h"
#include "sptiperiph.h"
#include "sptiperiph_uuid.h"
#include "sptiusb.h"

#include "platform/device_notifier.h"
#include "platform/disk_formatter.h"
#include "platform/services.h"
#include "platform/stop.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <array>

namespace {

// Time-out for the INQUIRY that presents_cdrom sends.
constexpr std::uint32_t kInquiryTimeoutSeconds = 5;
// How often a wait after a restart looks at the stop request.
constexpr int kStopCheckMs = 50;

// Operation names that run_step writes into log lines, since the step bodies run inside lambdas.
constexpr const char* kChangeBoot = "QFwUpdateThread::Change_Boot";
constexpr const char* kWaitBootReady = "QFwUpdateThread::Wait_Boot_Ready";

// A missing path or a folder counts 0 toward the progress total.
qint64 file_size(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

// The selected steps as the command line names them, in their order in the sequence.
QString step_names(std::uint32_t menuUpdate) {
    // The table order is the sequence order. For example, MenuUpdate with the firmware and PG bits
    // set gives "fw,pg". The result becomes the steps field of the production record.
    static const std::pair<std::uint32_t, const char*> kSteps[] = {
        {menu_update::kStepFirmware, "fw"},
        {menu_update::kStepLed, "led"},
        {menu_update::kStepPg, "pg"},
        {menu_update::kStepBurnCdrom, "iso"},
        {menu_update::kStepDiskFormat, "format"},
        {menu_update::kStepWriteMbr, "mbr"},
        {menu_update::kStepPreloadFiles, "preload"},
    };
    QStringList names;
    for (const auto& step : kSteps) {
        if (menuUpdate & step.first)
            names << QLatin1String(step.second);
    }
    return names.join(',');
}

} // namespace

QFwUpdateThread::QFwUpdateThread() {
    Dlist::register_meta_types();
}

// Under the wait lock: stopping_ makes stop_asked true, clearing waiting_ makes later arrivals
// ignored, and the queued quit returns an exec in progress. The wait loop then sees the stop and
// ends the step with "Stopped.", and wait() joins run.
QFwUpdateThread::~QFwUpdateThread() {
    {
        std::lock_guard<std::mutex> guard(waitMutex_);
        stopping_ = true;
        waiting_ = false;
        if (loop_)
            QMetaObject::invokeMethod(loop_, "quit", Qt::QueuedConnection);
    }
    wait();
}

// The device pointers are not owned. formatter and formatterLock belong to the controller and are
// shared by every worker of the job.
void QFwUpdateThread::setup(const Dlist::DLIST_SEL& devices, const QFwUpdateData& data,
                            qFormat_Disk* formatter, QMutex* formatterLock) {
    devices_ = devices;
    data_ = data;
    formatter_ = formatter;
    formatterLock_ = formatterLock;
}

// A single function-static mutex for the whole process, shared by every worker.
QMutex& QFwUpdateThread::pg_lock() {
    static QMutex lock;
    return lock;
}

// The arrival slot runs on the thread the worker object lives in, not in run, and it reads
// current_. That is why writes to it take waitMutex_.
void QFwUpdateThread::set_current(Dlist::DEVICE_INF* device) {
    std::lock_guard<std::mutex> guard(waitMutex_);
    current_ = device;
}

void QFwUpdateThread::set_matcher(DeviceMatcher matcher) {
    std::lock_guard<std::mutex> guard(waitMutex_);
    matcher_ = std::move(matcher);
}

QString QFwUpdateThread::current_path() const {
    return current_ ? QString::fromStdString(current_->string_data(Dlist::UDK_PATH)) : QString();
}

// The event loop and timers live on run's stack in the worker thread. loop_ is published under the
// lock because the destructor and the arrival slot use it from another thread.
void QFwUpdateThread::run() {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, [this] { boot_wait_expired(); });
    QTimer stopCheck;
    stopCheck.setInterval(kStopCheckMs);
    // Polls stop_asked so that a stop request ends a boot wait within about kStopCheckMs.
    connect(&stopCheck, &QTimer::timeout, &loop, [this, &loop] {
        if (stop_asked())
            loop.quit();
    });
    {
        std::lock_guard<std::mutex> guard(waitMutex_);
        loop_ = &loop;
    }
    timer_ = &timer;
    stopCheck_ = &stopCheck;
    set_matcher(arrival_match::same_device);
    // A JobLine exists only with a pool or a records URL. Serials then come from the pool through
    // that line, or otherwise from the configuration file's counter, which advances when the
    // increment option is set.
    if (data_.line.uses_pool() || !data_.line.records_url.isEmpty())
        line_ = std::make_unique<JobLine>(data_.line);
    if (data_.line.uses_pool())
        serial_source_ = std::make_unique<PoolSerialSource>(*line_);
    else
        serial_source_ = std::make_unique<FileSerialSource>(
            (data_.settings.MenuPG & menu_pg::kIncrementSerial) != 0);

    // The first pass records each device's work total and golden flag before anything is written.
    // work_total also sets data_.golden_ready for the current device. Each device with work is
    // shown at 0 progress and waiting.
    qint64 lastTotal = 0;
    std::vector<qint64> totals;
    std::vector<std::uint8_t> goldenReady;
    for (Dlist::DEVICE_INF* device : devices_) {
        set_current(device);
        lastTotal = work_total();
        totals.push_back(lastTotal);
        goldenReady.push_back(data_.golden_ready);
        if (lastTotal > 0) {
            emit Device_progress(current_path(), 0, lastTotal);
            emit Device_state(current_path(), state_waiting());
        }
    }

    // A refusal fails every device with the same text, and nothing is written to any of them.
    // Clearing devices_ skips the sequence.
    const QString refusal = refuse_inputs();
    if (!refusal.isEmpty()) {
        for (Dlist::DEVICE_INF* device : devices_) {
            set_current(device);
            // Failure and cause are cleared first, so each device's reason is only the refusal
            // text.
            failure_.clear();
            cause_.clear();
            fail_sequence(refusal);
            emit Update_result(false);
            emit Device_state(current_path(), state_fail());
            emit Device_result(current_path(), false, failure_reason(), QString());
        }
        devices_.clear();
    }

    const bool csv = (data_.settings.MenuOthers & menu_others::kGenerateCsv) != 0;
    // lastTotal is the last device's total. At 0 (no step selected, or only empty or missing
    // files), no device is run and the thread only reports that it finished.
    if (!devices_.empty() && lastTotal > 0) {
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            Dlist::DEVICE_INF* device = devices_[i];
            set_current(device);
            // Progress, failure text, cause, serial and step are reset, so nothing carries over
            // from the device before.
            progress_ = 0;
            progressMax_ = totals[i];
            failure_.clear();
            cause_.clear();
            deviceSerial_.clear();
            step_ = "";
            // A device that fails before the PG step was given no serial; the one before it
            // (serial mode) keeps its own.
            data_.pg.serial.clear();
            // Each device's own answer: in serial mode the flag of another device (or the one
            // set after writing the golden image to it) would skip this device's golden image.
            data_.golden_ready = goldenReady[i];
            emit Device_state(current_path(), state_updating());
            if (csv)
                data_.result_log.start_reading_device(data_.settings.MenuUpdate, *device);
            bool pass = Update_device_single();
            // The volume is released even after a failure, and a release problem turns a pass into
            // a fail.
            if (!release_volume(pass))
                pass = false;
            emit Update_result(pass);
            emit Device_state(current_path(), pass ? state_pass() : state_fail());
            // The serial reported is data_.pg.serial. It was cleared for this device, so a device
            // failing before the PG step reports none.
            emit Device_result(current_path(), pass, failure_reason(), data_.pg.serial);
            // The device is queried after the sequence, both for the flash-info display and as the
            // fallback model of the production record.
            const FLASH_INF info = report_device(*device);
            record_device(*device, pass, info);
            if (csv) {
                data_.result_log.finish_reading_image(data_.pg.product, data_.pg.serial,
                                                      data_.settings.FwFlashBinSel,
                                                      data_.result_flags);
                QString lost;
                // A non-zero result means the CSV row was not written. The lost text is logged and
                // shown to the operator.
                if (data_.result_log.write(data_.csv_folder, &lost) != 0) {
                    const QString text = tr("CSV record lost: %1").arg(lost);
                    LIB_LOG(LOG_CRITICAL, "%s %s", current_->string_data(Dlist::UDK_PATH).c_str(),
                            text.toUtf8().constData());
                    emit Device_notice(current_path(), text);
                }
            }
        }
    }
    // The pool serial source holds a reference to *line_, so it is dropped first.
    serial_source_.reset();
    line_.reset();
    emit Thread_finished();

    set_current(nullptr);
    // loop_ is cleared under the lock before run returns and its stack loop goes away, so the
    // destructor and the arrival slot stop using it.
    timer_ = nullptr;
    stopCheck_ = nullptr;
    std::lock_guard<std::mutex> guard(waitMutex_);
    loop_ = nullptr;
}

QString QFwUpdateThread::refuse_inputs() {
    return check_job_inputs(data_.settings, job_flash_sizes(data_.settings, devices_));
}

// For example, failure "Format disk failed. (code: 3)" with cause "Access denied" gives "Format
// disk failed. (code: 3) (Access denied)". A cause equal to the failure, as with "Stopped.", is
// not repeated.
QString QFwUpdateThread::failure_reason() const {
    if (cause_.isEmpty() || cause_ == failure_)
        return failure_;
    return failure_ + " (" + cause_ + ")";
}

FLASH_INF QFwUpdateThread::report_device(Dlist::DEVICE_INF& device) {
    QModelIndex index;
    device.userData(Dlist::UDK_USB_TREE_INDEX, index);
    FLASH_INF info = qQuiry_device::Quiry_Device(device);
    emit Flash_Info(index, info);
    return info;
}

// Gives an empty text when the device cannot be opened or the eFuse read fails.
QString QFwUpdateThread::read_user_uuid() {
    const Dlist::ProvenDevice opened(*current_);
    if (!opened.is_open())
        return QString();
    std::string text;
    if (SptiPeriph().efuse_read_user_uuid(*current_, &text) != 0)
        return QString();
    return QString::fromStdString(text);
}

// Without a JobLine, no production record is kept. The model comes from the IC stored on the
// device, or else from the flash query. The firmware version is filled only when the firmware step
// passed, and it is read from the selected bin file. On failure, failed_step is the step_ at which
// the sequence stopped.
void QFwUpdateThread::record_device(const Dlist::DEVICE_INF& device, bool pass,
                                    const FLASH_INF& info) {
    if (!line_)
        return;

    const ToolSettingsRecord& s = data_.settings;
    const PoolDevice who = pool_device(device);
    ProductionRecord r;
    r.ic_uuid = who.ic_uuid;
    r.track_id = who.track_id;
    IC chip;
    r.model = device.userData(Dlist::UDK_IC, chip) ? QString::fromStdString(chip.get_name())
                                                   : QString::fromStdString(info.ic_model);
    r.steps = step_names(s.MenuUpdate);
    if (data_.result_flags & job_result::kFirmware) {
        std::uint32_t a = 0, b = 0, c = 0;
        if (SptiUpdate().get_fw_ver_from_bin(utf8(s.FwFlashBinSel), &a, &b, &c) == 0)
            r.firmware = QStringLiteral("%1.%2.%3").arg(a).arg(b).arg(c);
    }
    r.serial = deviceSerial_;
    r.efuse_uuid = read_user_uuid();
    r.result = pass ? QStringLiteral("PASS") : QStringLiteral("FAIL");
    if (!pass) {
        r.failed_step = QString::fromLatin1(step_);
        r.cause = failure_reason();
    }
    // finish_device returns a non-empty text when the record could not be stored, and that text is
    // shown as a notice.
    const QString lost = line_->finish_device(pass, failure_reason(), r);
    if (!lost.isEmpty())
        emit Device_notice(current_path(), tr("Production record lost: %1").arg(lost));
}

// Counts bytes for file steps, 1 each for PG and format, and one unit per entry for preload. For
// example, a 1048576-byte firmware, a 524288-byte golden image not yet on the chip, and the format
// step give 1572865. It also sets data_.golden_ready for the current device.
qint64 QFwUpdateThread::work_total() {
    const ToolSettingsRecord& s = data_.settings;
    const bool golden = (s.MenuUpdate & menu_update::kGoldenBinary) != 0;
    data_.golden_ready = golden ? golden_isReady() : 0;

    qint64 total = 0;
    if (s.MenuUpdate & menu_update::kStepFirmware) {
        total += file_size(s.FwFlashBinSel);
        if (golden && !data_.golden_ready)
            total += file_size(s.FwGoldenBinSel);
    }
    if (s.MenuUpdate & menu_update::kStepLed)
        total += file_size(s.LedSel);
    if (s.MenuUpdate & menu_update::kStepPg)
        total += 1;
    if (s.MenuUpdate & menu_update::kStepBurnCdrom)
        total += file_size(s.IsoSel);
    if (s.MenuUpdate & menu_update::kStepDiskFormat)
        total += 1;
    if (s.MenuUpdate & menu_update::kStepWriteMbr)
        total += file_size(s.ImgSel);
    if (s.MenuUpdate & menu_update::kStepPreloadFiles)
        total += preload_walk::count_entries(s.PreloadSel, preload_walk::Hidden::Excluded);
    return total;
}

// The golden image counts as ready when the chip boots the golden target, or when no golden file
// is chosen. A device that cannot be opened gives false before either check.
bool QFwUpdateThread::golden_isReady() {
    const Dlist::ProvenDevice opened(*current_);
    if (!opened.is_open()) {
        LIB_LOG(LOG_CRITICAL, "Open device failed.");
        return false;
    }
    SptiUpdate update;
    return update.get_bootmode(*current_) == SptiUpdate::BOOT_TARGET_GOLDEN ||
           data_.settings.FwGoldenBinSel.isEmpty();
}

void QFwUpdateThread::add_progress(qint64 units) {
    progress_ += units;
    emit Device_progress(current_path(), progress_, progressMax_);
}

// Overwrites any earlier failure text. The log line carries the sequence's name instead of this
// helper's.
void QFwUpdateThread::fail_sequence(const QString& text) {
    failure_ = text;
    // Under the operation that stops, not this helper's own name.
    lib_log(LOG_CRITICAL, __FILE__, "QFwUpdateThread::Update_device_single", __LINE__,
            "Update Stopped! reason: %s", text.toUtf8().constData());
}

// Runs the selected steps in a fixed order and ends by booting flash. Each step sets step_ for the
// record, returns false with a failure text at its first error, and on success sets its job_result
// bit in result_flags.
bool QFwUpdateThread::Update_device_single() {
    const ToolSettingsRecord& s = data_.settings;
    const QString normal = s.FwFlashBinSel;
    data_.result_flags = 0;
    // Each device starts with the plain same-device match.
    set_matcher(arrival_match::same_device);
    const auto failed = [this](const QString& text) {
        fail_sequence(text);
        return false;
    };
    const auto failed_code = [&failed](const char* text, std::int32_t code) {
        return failed(QString::fromLatin1(text).arg(code));
    };
    using T = SptiUpdate::BootTarget;
    constexpr WhenCurrent skip = WhenCurrent::Skip;
    constexpr AfterSwitch restart = AfterSwitch::Restart;
    // A stop request ends the sequence between steps; what was mounted is released after it.
    const auto stopped_here = [&]() {
        if (!stop_asked())
            return false;
        note_cause("Stopped.");
        fail_sequence("Stopped.");
        return true;
    };
    // The disk-side steps act on the device the job identified; an identity that cannot be
    // shown again stops the sequence before anything is written.
    const auto identity_lost = [&]() {
        if (stopped_here())
            return true;
        const QString reason = confirm_identity();
        if (reason.isEmpty())
            return false;
        note_cause(reason);
        fail_sequence(reason);
        return true;
    };

    // Checked before the first write, so that a device without its scanned serial is left as
    // it was.
    if ((s.MenuUpdate & menu_update::kStepPg) && (s.MenuPG & menu_pg::kSerialFromBarcode)) {
        // The front ends refuse such a job; a device must never carry a serial the pool did
        // not issue while the pool counts as its source.
        if (data_.line.uses_pool())
            return failed("Serial numbers from the serial pool and from the barcode at once.");
        const QString refusal = scanned_serial_refusal(data_.barcode_serials, current_path(),
                                                       scanned_serial_width(normal));
        if (!refusal.isEmpty())
            return failed(refusal);
    }

    if (s.MenuUpdate & menu_update::kStepFirmware) {
        step_ = "fw";
        if (stopped_here())
            return false;
        const bool golden = (s.MenuUpdate & menu_update::kGoldenBinary) != 0;
        // Writes the golden image when it is wanted and not yet there, and then boots golden (or
        // ROM without a golden image). The normal image is written from there, and the boot
        // information is set to flash without a restart, so the next restart boots it.
        if (golden && !data_.golden_ready) {
            if (const std::int32_t rc = Update_binary(s.FwGoldenBinSel))
                return failed_code("Update golden fw failed. (code: %1)", rc);
            data_.golden_ready = 1;
        }
        // With skip, Change_Boot does nothing when the chip already boots the target.
        const std::int32_t rc =
            data_.golden_ready ? Change_Boot(T::BOOT_TARGET_GOLDEN, s.FwGoldenBinSel, skip, restart)
                               : Change_Boot(T::BOOT_TARGET_ROM, QString(), skip, restart);
        if (rc != 0)
            return failed("Direct boot to golden/rom failed.");
        if (const std::int32_t code = Update_binary(normal))
            return failed_code("Update normal fw failed. (code: %1)", code);
        if (Change_Boot(T::BOOT_TARGET_FLASH, normal, skip, AfterSwitch::NoRestart) != 0)
            return failed("Prewrite boot to normal failed.");
        data_.result_flags |= job_result::kFirmware;
    }
    if (s.MenuUpdate & menu_update::kStepLed) {
        step_ = "led";
        if (stopped_here())
            return false;
        if (const std::int32_t rc = led_update(s.LedSel))
            return failed_code("Led writes failed. (code: %1)", rc);
        data_.result_flags |= job_result::kLed;
    }
    if (s.MenuUpdate & menu_update::kStepPg) {
        step_ = "pg";
        if (stopped_here())
            return false;
        if (const std::int32_t rc = Pg_update())
            return failed_code("Pg failed. (code: %1)", rc);
        const bool forceRestart = (s.MenuPG & menu_pg::kForceDisconnect) != 0;
        // With the force-disconnect option, SwitchAgain rewrites the boot information and restarts
        // the device even when it already boots flash.
        if (Change_Boot(T::BOOT_TARGET_FLASH, normal,
                        forceRestart ? WhenCurrent::SwitchAgain : skip, restart) != 0)
            return failed("Direct boot to flash disk failed.");
        data_.result_flags |= job_result::kPg;
    }
    if (s.MenuUpdate & menu_update::kStepBurnCdrom) {
        step_ = "iso";
        // The boot is switched only when the device now presents a CD-ROM. When it cannot be
        // opened or queried, no switch is made.
        if (presents_cdrom() && Change_Boot(T::BOOT_TARGET_FLASH, normal, skip, restart) != 0)
            return failed("Direct boot to flash failed.");
        if (identity_lost())
            return false;
        if (const std::int32_t rc = Burn_iso())
            return failed_code("Burn iso failed. (code: %1)", rc);
        data_.result_flags |= job_result::kBurnCdrom;
    }
    if (s.MenuUpdate & menu_update::kStepDiskFormat) {
        step_ = "format";
        if (Change_Boot(T::BOOT_TARGET_FLASH, normal, skip, restart) != 0)
            return failed("Direct boot to flash disk failed.");
        if (identity_lost())
            return false;
        // When clean_mbr reports that it cleared the MBR, the device is restarted and its identity
        // confirmed again before formatting.
        bool cleared = false;
        if (clean_mbr(&cleared) != 0)
            return failed("Clean mbr failed.");
        if (cleared &&
            Change_Boot(T::BOOT_TARGET_FLASH, normal, WhenCurrent::SwitchAgain, restart) != 0)
            return failed("Direct boot to flash failed.");
        if (cleared && identity_lost())
            return false;
        if (const std::int32_t rc = Format_drive())
            return failed_code("Format disk failed. (code: %1)", rc);
        // Matches the one unit work_total counts for the format step.
        add_progress(1);
        data_.result_flags |= job_result::kDiskFormat;
    }
    if (s.MenuUpdate & menu_update::kStepWriteMbr) {
        step_ = "mbr";
        if (Change_Boot(T::BOOT_TARGET_FLASH, normal, skip, restart) != 0)
            return failed("Direct boot to flash disk failed.");
        if (identity_lost())
            return false;
        if (const std::int32_t rc = Write_mbr())
            return failed_code("Write mbr failed. (code: %1)", rc);
        data_.result_flags |= job_result::kWriteMbr;
    }
    if (s.MenuUpdate & menu_update::kStepPreloadFiles) {
        step_ = "preload";
        // Only the wait after this restart uses arrival_match::same_device_volume. The plain match
        // is restored right after, whatever the result.
        set_matcher(arrival_match::same_device_volume);
        const std::int32_t rc = Change_Boot(T::BOOT_TARGET_FLASH, normal, skip, restart);
        set_matcher(arrival_match::same_device);
        if (rc != 0)
            return failed("Direct boot to flash failed.");
        if (identity_lost())
            return false;
        if (const std::int32_t code = Write_preload_files())
            return failed_code("Write preload files failed. (code: %1)", code);
        data_.result_flags |= job_result::kPreloadFiles;
    }
    // Leaves every passing device booting flash, and "boot" names this last step in a failure
    // record.
    step_ = "boot";
    if (Change_Boot(T::BOOT_TARGET_FLASH, normal, skip, restart) != 0)
        return failed("Direct boot to flash disk failed.");
    return true;
}

// Acts only when a step may have mounted a volume, and only for disk drive numbers above 0. When
// the sequence had passed, the release problem becomes the failure. An earlier failure keeps its
// reason, but the result is still false.
bool QFwUpdateThread::release_volume(bool pass) {
    const std::uint32_t steps = data_.settings.MenuUpdate;
    const bool preload = (steps & menu_update::kStepPreloadFiles) != 0;
    const bool format = (steps & menu_update::kStepDiskFormat) != 0;
    // A volume left mounted after the job would be caught by the next start's clean-up at best.
    if (!preload && !format)
        return true;
    const DrivePath drive = parse_drive_path(current_->string_data(Dlist::UDK_PATH));
    if (drive.type != kDriveTypeDisk || drive.number <= 0)
        return true;
    const std::string problem = platform::formatter().release(drive.number);
    if (problem.empty())
        return true;
    LIB_LOG(LOG_CRITICAL, "Release volume failed. %s", problem.c_str());
    if (pass) {
        note_cause(QString::fromStdString(problem).trimmed());
        fail_sequence("Release volume failed.");
    }
    return false;
}

bool QFwUpdateThread::presents_cdrom() {
    const Dlist::ProvenDevice opened(*current_);
    if (!opened.is_open())
        return false;
    std::array<std::uint8_t, kInquiryLength> inquiry{};
    if (InquiryProperty(*current_, inquiry.data(), kInquiryTimeoutSeconds) != 0)
        return false;
    // The peripheral device type field of the INQUIRY data decides whether the device shows itself
    // as a CD-ROM.
    return (inquiry[kInquiryPeripheral] & kInquiryDeviceTypeMask) == kDeviceTypeCdrom;
}

// A conflict stored on the device refuses it. Otherwise the reason is ProvenDevice's failure text,
// which is empty when the device is proven.
QString QFwUpdateThread::confirm_identity() {
    const std::string conflict = current_->string_data(Dlist::UDK_IDENTITY_CONFLICT);
    if (!conflict.empty())
        return QString("Device %1 refused: %2")
            .arg(current_path(), QString::fromStdString(conflict));
    const Dlist::ProvenDevice proven(*current_);
    return QString::fromStdString(proven.failure());
}

std::int32_t QFwUpdateThread::Format_drive() {
    // Every worker shares one formatter, so setup and format run under the lock as a unit. Another
    // worker's setup cannot replace the device mid-format.
    QMutexLocker lock(formatterLock_);
    formatter_->setup(current_, data_.settings.DiskPartition, data_.settings.DiskFormat,
                      data_.settings.DiskVolLabel);
    const std::int32_t rc = formatter_->Format_disk_using_diskpart();
    if (rc != 0) {
        LIB_LOG(LOG_CRITICAL, "Error(%d)", rc);
        if (const QString cause = formatter_->failure_cause(); !cause.isEmpty())
            note_cause(cause);
    }
    return rc;
}

// Gives 0 when the device cannot be opened, and Change_Boot then compares 0 against the target.
int QFwUpdateThread::current_boot_mode() {
    const Dlist::ProvenDevice opened(*current_);
    if (!opened.is_open())
        return 0;
    SptiUpdate update;
    return update.get_bootmode(*current_);
}

// Turns a StepError into its code, logs it under the given operation name and keeps its text as
// the cause. Other exceptions pass through.
std::int32_t QFwUpdateThread::run_step(const char* operation, const QString& logPrefix,
                                       const std::function<std::int32_t()>& body) {
    try {
        return body();
    } catch (const StepError& e) {
        lib_log(LOG_CRITICAL, __FILE__, operation, __LINE__, "%s%s", logPrefix.toUtf8().constData(),
                e.what());
        note_cause(QString::fromUtf8(e.what()));
        return e.code();
    }
}

std::int32_t QFwUpdateThread::Change_Boot(SptiUpdate::BootTarget target, const QString& imagePath,
                                          WhenCurrent whenCurrent, AfterSwitch after) {
    // Skip returns at once when the chip already boots the target. SwitchAgain goes on and
    // rewrites the boot information anyway.
    const int current = current_boot_mode();
    if (current == target && whenCurrent == WhenCurrent::Skip)
        return 0;
    return run_step(kChangeBoot, QString(), [&]() -> std::int32_t {
        // Whatever way the switch ends, no later notice counts for it.
        const auto disarm = qScopeGuard([this] { disarm_arrival(); });
        {
            const Dlist::ProvenDevice opened(*current_);
            if (!opened.is_open())
                throw StepError(QString::fromStdString(opened.failure()));
            SptiUpdate update;
            if (update.fw_write_unlock(*current_) != 0)
                throw StepError("Fw unlock failed.");
            if (update.force_disk(*current_, 1) != 0)
                throw StepError("Force disk failed.");
            // Reaching here means the chip does not run the target or the caller wants the boot
            // information rewritten; either way a restart must find it.
            if (update.change_boot_to(*current_, target, utf8(imagePath)) != 0)
                throw StepError("Write change boot info failed.");
            if (after == AfterSwitch::NoRestart)
                return 0;
            const bool forceUsb2 = (data_.settings.MenuPG & menu_pg::kDisconnectForceUsb2) != 0;
            // Armed before the restart, so a device that comes back before Wait_Boot_Ready starts
            // is still counted.
            arm_arrival();
            // A chip that refused the restart stays where it is: waiting would only end in a
            // misleading time-out.
            if (const std::int32_t rc = update.fw_restart(*current_, forceUsb2, 0))
                throw StepError(QString::asprintf("Restart failed. %d", rc));
        } // closed before the wait: the chip comes back as a new device
        // The ProvenDevice is closed by now. The wait only ends through the arrival slot, the
        // time-out or a stop request.
        if (Wait_Boot_Ready(target, bootWaitMs_) != 0)
            throw StepError("Wait boot ready failed.");
        return 0;
    });
}

// Only the first cause is kept, since later ones usually follow from it.
void QFwUpdateThread::note_cause(const QString& text) {
    if (cause_.isEmpty())
        cause_ = text;
}

void QFwUpdateThread::arm_arrival() {
    std::lock_guard<std::mutex> guard(waitMutex_);
    arrived_ = false;
    waiting_ = true;
    timerFired_ = false;
}

// Runs on the worker's loop when the single-shot timer fires. Once timerFired_ is set, the arrival
// slot ignores any later notice.
void QFwUpdateThread::boot_wait_expired() {
    {
        // Decided once, under the lock the arrival slot takes: a later notice cannot undo it.
        std::lock_guard<std::mutex> guard(waitMutex_);
        timerFired_ = true;
    }
    emit Boot_wait_expired(current_path());
    if (loop_)
        loop_->quit();
}

// Checked before each turn of the loop. An arrival that came before the loop started ends the wait
// without running exec.
bool QFwUpdateThread::boot_wait_over() const {
    {
        std::lock_guard<std::mutex> guard(waitMutex_);
        if (arrived_ || timerFired_)
            return true;
    }
    return stop_asked();
}

bool QFwUpdateThread::stop_asked() const {
    return stopping_ || platform::stop_requested();
}

void QFwUpdateThread::disarm_arrival() {
    std::lock_guard<std::mutex> guard(waitMutex_);
    waiting_ = false;
}

// When called without an armed wait, it starts with arrived_ false. After Change_Boot armed it, an
// arrival already seen is kept. Once the device is back, it must boot the target and accept a
// write unlock; otherwise the step fails with a stop, time-out or mode error.
std::int32_t QFwUpdateThread::Wait_Boot_Ready(SptiUpdate::BootTarget target, int milliseconds) {
    {
        // A wait armed before the restart keeps what arrived since; a fresh one starts clean.
        std::lock_guard<std::mutex> guard(waitMutex_);
        if (!waiting_) {
            arrived_ = false;
            waiting_ = true;
        }
        timerFired_ = false;
    }
    return run_step(kWaitBootReady, QString(), [&]() -> std::int32_t {
        const auto disarm = qScopeGuard([this] { disarm_arrival(); });
        emit Boot_wait_started(current_path());
        timer_->start(milliseconds);
        stopCheck_->start();
        // A quit left over from an earlier wait only costs one more turn of the loop.
        while (!boot_wait_over())
            loop_->exec();
        timer_->stop();
        stopCheck_->stop();
        // Disarmed before reading arrived_, so no notice can change it between the loop's end and
        // the check.
        disarm_arrival();
        if (!arrived_) {
            if (stop_asked())
                throw StepError("Stopped.");
            throw StepError(QString::asprintf("Device %s connect timeout.",
                                              current_->string_data(Dlist::UDK_PATH).c_str()));
        }
        if (current_boot_mode() != target)
            throw StepError("Not target boot mode.");
        if (cmd_write_unlock() != 0)
            throw StepError("Write unlock fail.");
        return 0;
    });
}

std::int32_t QFwUpdateThread::cmd_write_unlock() {
    const Dlist::ProvenDevice opened(*current_);
    // Gives -1 when the device cannot be opened.
    if (!opened.is_open())
        return -1;
    SptiUpdate update;
    const std::int32_t rc = update.fw_write_unlock(*current_);
    if (rc != 0)
        LIB_LOG(LOG_CRITICAL, "%s", "Command write unlock failed.");
    return rc;
}

// Called from another thread. A notice counts only while a wait is armed, before the time-out,
// with a current device, and only when the matcher accepts it. The quit is queued to the worker's
// own loop.
void QFwUpdateThread::RECEIVE_Device_Arrival(const Dlist::DEVICE_INF& dev) {
    std::lock_guard<std::mutex> guard(waitMutex_);
    if (!waiting_ || timerFired_ || !current_ || !matcher_ || !matcher_(dev, *current_))
        return;
    arrived_ = true;
    if (loop_)
        QMetaObject::invokeMethod(loop_, "quit", Qt::QueuedConnection);
}
