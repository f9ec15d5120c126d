// Runs a firmware + PG job on 1 and on 8 virtual bridges with realistic timing (1 ms per
// command, flash programming at 200 KB/s, 1.5 s restarts) and reports the parallel efficiency:
// wall time for 8 devices divided by wall time for 1. The devices work independently, so 1.0 is
// the floor.
//
//   bench_job_parallel

#include "platform/sim/backend.h"
#include "sim/bus.h"

#include "enum_device.h"
#include "imagegen/image_builder.h"
#include "qfwupdate.h"
#include "qfwupdatedata.h"
#include "tool_settings_record.h"

#include "platform/services.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>

namespace {

sim::Timing realistic_timing() {
    sim::Timing timing;
    timing.command_latency = std::chrono::milliseconds(1);
    timing.flash_program_bytes_per_second = 200 * 1000;
    return timing;
}

// Wall time of one job on `devices` fresh chips; -1 when a device failed.
double run_job_seconds(int devices, const QTemporaryDir& dir) {
    sim::BusOptions options;
    options.restart_delay = std::chrono::milliseconds(1500);
    auto bus = std::make_shared<sim::Bus>(options);
    for (int i = 0; i < devices; ++i)
        bus->add_bridge({})->set_timing(realistic_timing());
    platform::install(platform_sim::make_services(bus));

    QFile cfg(dir.filePath("run.cfg"));
    cfg.open(QIODevice::WriteOnly);
    cfg.write("VID = 0x5d2f\nSERIAL = \"KVL+000100\"\n");
    cfg.close();

    QFwUpdateData data;
    data.settings = ToolSettingsRecord::defaults();
    data.settings.MenuUpdate =
        menu_update::kParallel | menu_update::kStepFirmware | menu_update::kStepPg;
    data.settings.MenuPG = menu_pg::kIncrementSerial;
    data.settings.MenuOthers = 0;
    data.settings.CfgSel = cfg.fileName();
    data.settings.FwFlashBinSel = dir.filePath("fw.bin");

    bool allPassed = true;
    double seconds = 0;
    {
        ENUM_DEVICE enumeration(nullptr, true, true, nullptr);
        QEventLoop search;
        QObject::connect(&enumeration, &ENUM_DEVICE::diskList_isReady, &search, &QEventLoop::quit);
        enumeration.on_searchDevice_triggered();
        search.exec();

        QFwUpdate controller;
        QObject::connect(&enumeration, &ENUM_DEVICE::send_Device_Arrival, &controller,
                         &QFwUpdate::RECEIVE_Device_Arrival);
        QObject::connect(&controller, &QFwUpdate::Update_status,
                         [&allPassed](bool pass) { allPassed = allPassed && pass; });
        QEventLoop job;
        QObject::connect(&controller, &QFwUpdate::send_qfwupdate_finished, &job, &QEventLoop::quit);
        const auto start = std::chrono::steady_clock::now();
        controller.Start_FwUpdate_Thread(Dlist::select_all(*enumeration.device_list()), data);
        job.exec();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    platform::install(platform::Services{});
    bus->wait_idle();
    return allPassed ? seconds : -1;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid() || !imagegen::write_image_file(dir.filePath("fw.bin").toStdString(),
                                                      imagegen::build_firmware_image({}))) {
        std::fprintf(stderr, "bench_job_parallel: cannot write the firmware image\n");
        return 1;
    }
    const double one = run_job_seconds(1, dir);
    const double eight = run_job_seconds(8, dir);
    if (one < 0 || eight < 0) {
        std::fprintf(stderr, "bench_job_parallel: a device failed\n");
        return 1;
    }
    std::printf("firmware + PG job, 1 device:  %.2f s\n", one);
    std::printf("firmware + PG job, 8 devices: %.2f s\n", eight);
    std::printf("parallel efficiency (8 / 1):  %.2f (floor 1.0)\n", eight / one);
    return 0;
}
