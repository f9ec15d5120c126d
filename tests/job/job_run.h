/*
 * A fixture for whole-job tests. Its constructor replaces the virtual bus with one using the given
 * restart delay and writes a normal image, a golden image and a configuration into a temporary
 * folder. It then sets the settings for a parallel firmware and PG job that increments the serial.
 * run_job waits for the bus to go idle, enumerates, optionally lets the test edit the found list,
 * then runs the update controller on every found device. Signal connections collect results per
 * device path into `outcome` and `notices`. Tests set `data`, `bootWaitMs` and `after_enumeration`
 * before run_job, and read `found`, `workers`, `finished`, `statuses`, `outcome` and `notices`
 * after it.
 */
#pragma once
// Whole production jobs on virtual bridges: a workspace of images and a configuration file, the
// enumeration controller relaying arrivals, and the update controller run until it finishes.

#include "job_sim.h"

#include "enum_device.h"
#include "generalparser.h"
#include "qfwupdate.h"
#include "qfwupdatedata.h"
#include "qfwupdatethread.h"
#include "tool_settings_record.h"

#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <map>

namespace job_test {

// What a job reported for one device: its last state list, last progress pair, and the result's
// pass flag, reason and serial.
struct DeviceOutcome {
    bool pass = false;
    QString reason;
    QString serial;
    qint64 progress = 0;
    qint64 maximum = 0;
    QStringList states;
};

// A lone worker's result, taken on the worker's own thread as it is given.
inline void capture_result(QFwUpdateThread& worker, DeviceOutcome* outcome) {
    // `outcome` must outlive the worker's last emission; the path and serial arguments are
    // ignored.
    QObject::connect(
        &worker, &QFwUpdateThread::Device_result, &worker,
        [outcome](QString, bool pass, QString reason, QString) {
            outcome->pass = pass;
            outcome->reason = reason;
        },
        Qt::DirectConnection);
}

class JobRunTest : public JobSimTest {
protected:
    static constexpr FwVersionRecord kNewVersion{2, 1, 0, 0, 20250601};

    // Restarts take `restartDelayMs`; new bridges are fresh chips unless a test adds others.
    explicit JobRunTest(int restartDelayMs = 20) {
        sim::BusOptions options;
        options.restart_delay = std::chrono::milliseconds(restartDelayMs);
        // The bus is replaced before anything is added, so every bridge of the test uses this
        // restart delay.
        virtual_bus.replace(options);
        EXPECT_TRUE(dir.isValid());
        normal = write_image("fw.bin", false, kNewVersion);
        golden = write_image("golden.bin", true, {1, 9, 0, 0, 20250101});
        // The job increments this serial, so a passing PG job reports KVL+000101.
        cfg = write_text("run.cfg", "VID = 0x5d2f\nSERIAL = \"KVL+000100\"\n");
        data.settings = ToolSettingsRecord::defaults();
        data.settings.MenuUpdate =
            menu_update::kParallel | menu_update::kStepFirmware | menu_update::kStepPg;
        data.settings.MenuPG = menu_pg::kIncrementSerial;
        data.settings.MenuOthers = 0;
        data.settings.CfgSel = cfg;
        data.settings.FwFlashBinSel = normal;
        data.settings.FwGoldenBinSel = golden;
    }

    // Builds an image of the given kind and version and returns its path; a failed write is
    // reported as a test failure, but the path is returned anyway.
    QString write_image(const QString& name, bool isGolden, const FwVersionRecord& version) {
        imagegen::FirmwareImageSpec spec;
        spec.golden = isGolden;
        spec.version = version;
        const QString path = dir.filePath(name);
        EXPECT_TRUE(
            imagegen::write_image_file(path.toStdString(), imagegen::build_firmware_image(spec)));
        return path;
    }

    QString write_text(const QString& name, const QByteArray& text) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return file.fileName();
    }

    // Reads SERIAL back from the configuration file on disk, so a test can compare it with the
    // value before the job.
    std::string cfg_serial() const {
        GeneralParser parser;
        std::string serial;
        EXPECT_TRUE(parser.Read_CfgFile(cfg.toStdString()));
        parser.Extract_KeyValue("SERIAL", serial);
        return serial;
    }

    // Enumerates, runs the job on every device found and waits for its end.
    void run_job() {
        // The arrival notices of the devices the test added are delivered first: one that came
        // late, during a wait after a restart, would be taken for the chip coming back.
        bus->wait_idle();
        ENUM_DEVICE enumeration(nullptr, true, true, nullptr);
        // Volume notifications are wanted only when the job includes the preload step.
        if (data.settings.MenuUpdate & menu_update::kStepPreloadFiles)
            enumeration.start_device_notify(kNotifyTypeVolume);
        {
            // The ready signal is connected before the search starts, and the loop runs until it
            // arrives.
            QEventLoop loop;
            QObject::connect(&enumeration, &ENUM_DEVICE::diskList_isReady, &loop,
                             &QEventLoop::quit);
            enumeration.on_searchDevice_triggered();
            loop.exec();
        }
        // The list belongs to `enumeration`; edits made through after_enumeration are what the job
        // is started on.
        Dlist::list& devices = *enumeration.device_list();
        found = static_cast<int>(devices.size());
        if (after_enumeration)
            after_enumeration(devices);

        QFwUpdate controller;
        controller.set_boot_wait_ms(bootWaitMs);
        QObject::connect(&enumeration, &ENUM_DEVICE::send_Device_Arrival, &controller,
                         &QFwUpdate::RECEIVE_Device_Arrival);
        // The maps are keyed by the device path the controller reports; operator[] creates an
        // entry on the first signal.
        QObject::connect(&controller, &QFwUpdate::Device_state,
                         [this](QString path, QString state) { outcome[path].states << state; });
        QObject::connect(&controller, &QFwUpdate::Device_progress,
                         [this](QString path, qint64 value, qint64 maximum) {
                             outcome[path].progress = value;
                             outcome[path].maximum = maximum;
                         });
        QObject::connect(&controller, &QFwUpdate::Device_result,
                         [this](QString path, bool pass, QString reason, QString serial) {
                             outcome[path].pass = pass;
                             outcome[path].reason = reason;
                             outcome[path].serial = serial;
                         });
        QObject::connect(&controller, &QFwUpdate::Device_notice,
                         [this](QString path, QString text) { notices[path] << text; });
        QObject::connect(&controller, &QFwUpdate::Update_status,
                         [this](bool pass) { statuses.push_back(pass); });
        QEventLoop loop;
        QObject::connect(&controller, &QFwUpdate::send_qfwupdate_finished, &loop,
                         &QEventLoop::quit);
        // Both this timer and the finished signal quit with code 0, so `finished` depends on the
        // worker counts below.
        QTimer::singleShot(120000, &loop, &QEventLoop::quit); // only a hung job gets here
        controller.Start_FwUpdate_Thread(Dlist::select_all(devices), data);
        // A timed-out loop leaves workers unfinished, so the counts differ and `finished` is
        // false.
        finished = loop.exec() == 0 && controller.finished_count() == controller.worker_count();
        workers = controller.worker_count();
    }

    QString path_of(const sim::StorageDevice& device) const {
        // The same path form the controller reports, so it indexes `outcome` and `notices`.
        return QString::fromStdString(disk(bus->disk_number(device)));
    }

    QString running_version(const sim::StorageDevice& device) {
        // The version as the device's current record reports it, read through the result log's
        // formatter.
        Dlist::DEVICE_INF record = record_of(disk(bus->disk_number(device)));
        return UpdateResultLog::device_fw_version(record);
    }

    QTemporaryDir dir;
    QString normal;
    QString golden;
    QString cfg;
    QFwUpdateData data;
    // Passed to the controller before the job starts.
    int bootWaitMs = 5000;
    // Runs on the found list before the job starts.
    std::function<void(Dlist::list&)> after_enumeration;

    // Set by run_job: devices enumerated, workers the controller started, and whether all of them
    // finished.
    int found = 0;
    int workers = 0;
    bool finished = false;
    // One entry per Update_status signal, in order.
    std::vector<bool> statuses;
    std::map<QString, DeviceOutcome> outcome;
    std::map<QString, QStringList> notices;
};

} // namespace job_test
