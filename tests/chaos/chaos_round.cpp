/*
 * Runs one production job on the plugged-in virtual bridges. An enumeration finds devices inside a
 * local event loop, then a QFwUpdate controller runs all of them while a second loop waits for its
 * finished signal. Per-device results arrive as signals and are gathered by path. bound_ms limits
 * the enumeration wait and the job wait separately.
 */
#include "chaos_round.h"

#include "enum_device.h"
#include "qfwupdate.h"
#include "tool_settings_record.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace chaos {

JobReport run_job(const QFwUpdateData& data, int boot_wait_ms, int bound_ms) {
    JobReport report;
    ENUM_DEVICE enumeration(nullptr, true, true, nullptr);
    // Volume notifications are watched only when the job writes preload files.
    if (data.settings.MenuUpdate & menu_update::kStepPreloadFiles)
        enumeration.start_device_notify(kNotifyTypeVolume);
    {
        QEventLoop loop;
        QObject::connect(&enumeration, &ENUM_DEVICE::diskList_isReady, &loop, &QEventLoop::quit);
        // If the list never reports ready, this timer ends the wait after bound_ms, and the job
        // goes on with whatever list the enumeration holds.
        QTimer::singleShot(bound_ms, &loop, &QEventLoop::quit);
        enumeration.on_searchDevice_triggered();
        loop.exec();
    }
    Dlist::list& devices = *enumeration.device_list();
    report.found = static_cast<int>(devices.size());
    for (const Dlist::LostDevice& lost : devices.lost())
        report.lost.push_back(QString::fromStdString(lost.path));
    // With nothing found, the report counts as finished with no devices, and no controller is
    // made.
    if (devices.empty()) {
        report.finished = true;
        return report;
    }

    QFwUpdate controller;
    controller.set_boot_wait_ms(boot_wait_ms);
    QObject::connect(&enumeration, &ENUM_DEVICE::send_Device_Arrival, &controller,
                     &QFwUpdate::RECEIVE_Device_Arrival);
    QObject::connect(&controller, &QFwUpdate::Device_result,
                     [&report](QString path, bool pass, QString reason, QString serial) {
                         // operator[] creates the entry on a device's first result; results are
                         // counted rather than set so that check_job can catch a device given two.
                         DeviceReport& d = report.devices[path];
                         ++d.results;
                         d.pass = pass;
                         d.reason = reason;
                         d.serial = serial;
                     });
    QEventLoop loop;
    QObject::connect(&controller, &QFwUpdate::send_qfwupdate_finished, &loop, &QEventLoop::quit);
    QTimer bound;
    bound.setSingleShot(true);
    // Exit code 1 tells a timeout apart from the normal quit, which returns 0.
    QObject::connect(&bound, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
    bound.start(bound_ms);
    controller.Start_FwUpdate_Thread(Dlist::select_all(devices), data);
    if (loop.exec() != 0) {
        // The workers cannot be left behind safely: a wait past its bound ends the run here.
        std::fprintf(stderr,
                     "VIOLATION wait past its bound: the job on %d device(s) did not end within "
                     "%d ms\n",
                     report.found, bound_ms);
        std::fflush(stderr);
        // _Exit ends the process without destructors or atexit handlers, so the still-running
        // workers are never joined; stderr is flushed first because _Exit need not flush it.
        std::_Exit(1);
    }
    // Results still queued when the last worker ended.
    QCoreApplication::processEvents();
    report.workers = controller.worker_count();
    report.workers_finished = controller.finished_count();
    // True only when every worker the controller started has ended.
    report.finished = report.workers_finished == report.workers;
    return report;
}

} // namespace chaos
