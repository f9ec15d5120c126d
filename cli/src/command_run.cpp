// kvlmp run [DEV] [options]: a production job with the operator tool's own job code, on the
// settings of its ini file changed by the options.

#include "barcode_serials.h"
#include "commands.h"
#include "device_selection.h"
#include "device_text.h"
#include "exit_codes.h"
#include "job_progress.h"
#include "line_setup.h"
#include "replay_confinement.h"
#include "run_file_checks.h"
#include "run_file_choice.h"
#include "run_options.h"
#include "sense_log.h"

#include "job_input_check.h"
#include "pg_settings_from_cfg.h"
#include "platform/stop_signals.h"
#include "platform/terminal.h"
#include "qfwupdate.h"
#include "qtoolsettings.h"

#include <QEventLoop>
#include <QJsonObject>

#include <iomanip>
#include <iostream>
#include <map>
#include <ostream>

namespace {

// This is filled by the controller's Device_result signal, keyed by the device path in results.
struct DeviceResult {
    bool pass = false;
    QString reason;
    QString serial;
};

// One line is printed per selected device, in selection order, whatever order the results came in.
// A device with no entry in results is printed as FAIL with the reason "not run". positions[i] is
// the number shown for device i in JSON.
void print_results(CommandContext& context, const Dlist::DLIST_SEL& selected,
                   const std::vector<std::size_t>& positions,
                   std::map<QString, DeviceResult>& results) {
    for (std::size_t i = 0; i < selected.size(); ++i) {
        const QString path = QString::fromStdString(selected[i]->string_data(Dlist::UDK_PATH));
        const auto it = results.find(path);
        const bool ran = it != results.end();
        const DeviceResult r = ran ? it->second : DeviceResult{false, "not run", QString()};
        if (context.options.json) {
            QJsonObject object = device_json(positions[i], *selected[i]);
            object[QStringLiteral("result")] = r.pass ? "PASS" : "FAIL";
            object[QStringLiteral("reason")] = r.reason;
            object[QStringLiteral("serial")] = r.serial;
            context.out << json_line(object);
        } else {
            context.out << std::left << std::setw(22) << path.toStdString() << ' '
                        << (r.pass ? "PASS" : "FAIL") << "  " << std::setw(14)
                        << r.serial.toStdString() << ' ' << r.reason.toStdString() << '\n';
        }
    }
    context.out.flush();
}

// A drive lost during discovery was part of "every device" and got nothing: it fails the run.
void print_lost(CommandContext& context, const std::vector<Dlist::LostDevice>& lost) {
    // The serial column is left empty but padded to 14, so these lines line up with print_results'
    // lines.
    for (const Dlist::LostDevice& device : lost) {
        const QString reason =
            QStringLiteral("lost during discovery: %1").arg(QString::fromStdString(device.cause));
        if (context.options.json) {
            QJsonObject object;
            object[QStringLiteral("path")] = QString::fromStdString(device.path);
            object[QStringLiteral("result")] = "FAIL";
            object[QStringLiteral("reason")] = reason;
            object[QStringLiteral("serial")] = QString();
            context.out << json_line(object);
        } else {
            context.out << std::left << std::setw(22) << device.path << ' ' << "FAIL"
                        << "  " << std::setw(14) << "" << ' ' << reason.toStdString() << '\n';
        }
    }
    context.out.flush();
}

// The sense data of a device that failed may name the cause; the expected refusals of a device
// that passed stay in log.txt.
void report_failed_senses(CommandContext& context, const Dlist::DLIST_SEL& selected,
                          const std::map<QString, DeviceResult>& results) {
    if (context.options.verbose)
        return;
    for (const Dlist::DEVICE_INF* device : selected) {
        const std::string path = device->string_data(Dlist::UDK_PATH);
        const auto it = results.find(QString::fromStdString(path));
        // A device with no result counts as failed here and also gets its last sense line
        // reported.
        if (it != results.end() && it->second.pass)
            continue;
        std::string line = SenseLog::last(path);
        // An empty line means there is nothing to report for that device.
        if (!line.empty())
            context.report(line.insert(0, path + ": "));
    }
}

} // namespace

int run_run(CommandContext& context) {
    RunOptions options;
    std::string error;
    // A refused option line also gets a hint toward the run help on err.
    if (!parse_run_options(context.options.command_options, context.options.args, &options,
                           &error)) {
        context.report(error);
        context.err << "Try 'kvlmp run --help'.\n";
        return kExitUsage;
    }
    // Nothing is written to the ini before every check has passed: a refused run leaves the
    // operator's file as it was.
    const QString iniFile = QStringLiteral("kvlmptool.ini");
    // The ini is only peeked at here and the settings are changed in memory. They are written to
    // the ini only after all checks below, and never in a replay.
    ToolSettingsRecord settings = apply_run_options(options, QToolSettings::peek(iniFile));
    // When the step mask has no bit of kAllSteps set, there is nothing to run, so the run is
    // refused.
    if ((settings.MenuUpdate & kAllSteps) == 0) {
        context.report("no step selected (--steps)");
        return kExitUsage;
    }
    // The disk format settings are checked only when the options set them.
    if (options.sets_disk_format()) {
        const QString reason = check_disk_format_settings(
            settings.DiskPartition, settings.DiskFormat, settings.DiskVolLabel);
        if (!reason.isEmpty()) {
            context.report(reason.toStdString());
            return kExitUsage;
        }
    }
    // The pool is checked before the devices are even searched. A replay reaches no pool and
    // keeps no records.
    const bool replay = !context.options.replay_file.empty();
    LineSettings line;
    if (!replay && !prepare_line(options, settings, iniFile, &line, &error)) {
        context.report(error);
        return kExitUsage;
    }
    if (line.uses_pool())
        context.err << "kvlmp: serials from pool " << line.pool_url.toStdString() << " series "
                    << line.series.toStdString() << ", station " << line.station.toStdString()
                    << (line.lease > 0 ? ", lease " + std::to_string(line.lease) : std::string())
                    << '\n';
    if (!line.notice.isEmpty())
        context.err << "kvlmp: " << line.notice.toStdString() << '\n';

    DeviceSelection selection;
    if (const int failed = selection.open(context, options.dev))
        return failed;
    const Dlist::DLIST_SEL& selected = selection.devices();
    const std::vector<std::size_t>& positions = selection.indexes();
    std::vector<IC> chips;
    std::vector<QString> paths;
    for (Dlist::DEVICE_INF* device : selected) {
        paths.push_back(QString::fromStdString(device->string_data(Dlist::UDK_PATH)));
        IC chip;
        // A device without UDK_IC data adds no chip. chips can therefore be shorter than selected
        // and does not line up with paths by index.
        if (device->userData(Dlist::UDK_IC, chip))
            chips.push_back(chip);
    }
    std::string notes;
    // choose_run_files may change the settings. Its notes go to err before the file checks run on
    // the settings as changed.
    if (!choose_run_files(options, selected, &settings, &notes, &error)) {
        context.report(error);
        return kExitUsage;
    }
    if (!notes.empty())
        context.err << notes;
    if (!check_run_files(settings, chips, &error)) {
        context.report(error);
        return kExitUsage;
    }
    const QString refusal = check_job_inputs(settings, job_flash_sizes(settings, selected));
    if (!refusal.isEmpty()) {
        context.report(refusal.toStdString());
        return kExitUsage;
    }

    QString csvFolder = UpdateResultLog::default_folder();
    // A replay confines the settings and the CSV folder to the backend's sandbox and leaves the
    // ini as it is. Otherwise the ini is loaded, its record replaced by the checked settings and
    // saved. A failed save is reported, but the run goes on.
    if (replay) {
        std::string note;
        if (!confine_replay(selection.backend().replay_sandbox(), &settings, &csvFolder, &note,
                            &error)) {
            context.report(error);
            return kExitUsage;
        }
        context.err << note;
    } else {
        QToolSettings ini(iniFile);
        ini.load();
        ini.record() = settings;
        if (!ini.save())
            context.report("the settings could not be saved in kvlmptool.ini");
    }

    QFwUpdateData data;
    data.settings = settings;
    data.line = line;
    data.csv_folder = csvFolder;
    // The page settings are taken from the configuration file only when one is selected.
    if (!settings.CfgSel.isEmpty())
        pg_settings_from_cfg(settings.CfgSel, &data.pg);
    // Serials are read from stdin only when both the PG step and its serial-from-barcode flag are
    // set, matched against the device paths.
    if ((settings.MenuUpdate & menu_update::kStepPg) &&
        (settings.MenuPG & menu_pg::kSerialFromBarcode))
        data.barcode_serials = read_barcode_serials(std::cin, paths, context.err);

    // Volume arrival notices are started only for the preload step.
    if (settings.MenuUpdate & menu_update::kStepPreloadFiles)
        selection.search().controller().start_device_notify(kNotifyTypeVolume);
    QFwUpdate controller;
    JobProgress progress(context.err, platform::stderr_is_terminal(), paths);
    std::map<QString, DeviceResult> results;
    // All connections are made before Start_FwUpdate_Thread, so no early signal goes unhandled.
    QObject::connect(&selection.search().controller(), &ENUM_DEVICE::send_Device_Arrival,
                     &controller, &QFwUpdate::RECEIVE_Device_Arrival);
    QObject::connect(&controller, &QFwUpdate::Device_state, &progress, &JobProgress::on_state);
    QObject::connect(&controller, &QFwUpdate::Device_progress, &progress,
                     &JobProgress::on_progress);
    // A later result for the same path replaces the earlier one.
    QObject::connect(&controller, &QFwUpdate::Device_result,
                     [&results](QString path, bool pass, QString reason, QString serial) {
                         results[path] = DeviceResult{pass, reason, serial};
                     });
    // Only lost records are notices: the device's result stands, the run's exit status does not.
    bool recordLost = false;
    // Any notice sets recordLost, which later fails the exit status even when every device passed.
    QObject::connect(&controller, &QFwUpdate::Device_notice,
                     [&context, &recordLost](QString path, QString text) {
                         recordLost = true;
                         context.report(path.toStdString() + ": " + text.toStdString());
                     });
    QEventLoop loop;
    // The loop returns when the controller reports it has finished. stop_on_signals stays in scope
    // through it.
    QObject::connect(&controller, &QFwUpdate::send_qfwupdate_finished, &loop, &QEventLoop::quit);
    // The job fails its devices between steps and releases what it mounted; kvlmp then exits
    // with its results.
    const platform::StopOnSignals stop_on_signals(
        "kvlmp: stopping; the devices in progress fail. Signal again to kill at once.\n");
    controller.Start_FwUpdate_Thread(selected, data);
    loop.exec();
    // progress.finish() runs before the results are printed to out.
    progress.finish();

    print_results(context, selected, positions, results);
    print_lost(context, selection.lost());
    report_failed_senses(context, selected, results);
    // A device lost during discovery or a lost record fails the run first. After that, each
    // selected device must have a passing result, or the run fails.
    if (!selection.lost().empty() || recordLost)
        return kExitDeviceFailed;
    for (const Dlist::DEVICE_INF* device : selected) {
        const auto it = results.find(QString::fromStdString(device->string_data(Dlist::UDK_PATH)));
        if (it == results.end() || !it->second.pass)
            return kExitDeviceFailed;
    }
    return kExitOk;
}
