// Runs a firmware + PG job with an eFuse UUID on 1, 8, 32 and 64 fresh virtual bridges with line
// timing and reports, per device count, the wall time, wall(N)/wall(1), the vendor commands per
// device and the process's peak memory. Flash programming and restarts happen inside each
// bridge, so wall(N)/wall(1) close to 1.0 is the goal. Before each job, the device search that
// `kvlmp list` runs: its wall time against the device time it needs (the busiest bridge's
// requests at line timing; the bridges are asked at once), 1.0 being the floor.
//
//   bench_job_parallel [COUNTS...]     (default 1 8 32 64)

#include "platform/sim/backend.h"
#include "sim/bus.h"
#include "sim/timing.h"

#include "enum_device.h"
#include "imagegen/image_builder.h"
#include "qfwupdate.h"
#include "qfwupdatedata.h"
#include "recording_device_io.h"
#include "tool_settings_record.h"

#include "platform/services.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

struct JobFigures {
    bool passed = false;
    double seconds = 0;
    std::size_t commands = 0;
    double search_seconds = 0;
    double search_device_seconds = 0; // the busiest bridge's requests during the search
};

// The time the busiest device spends answering `requests` with `timing`: what a search that
// asks every device at once cannot go below.
double busiest_device_seconds(const std::vector<testing_support::TappedRequest>& requests,
                              const sim::Timing& timing) {
    std::map<std::string, std::chrono::microseconds> busy;
    for (const testing_support::TappedRequest& r : requests)
        busy[r.path] += sim::request_duration(timing, r.length, false);
    std::chrono::microseconds most{0};
    for (const auto& entry : busy)
        most = std::max(most, entry.second);
    return std::chrono::duration<double>(most).count();
}

// One job on `devices` fresh chips.
JobFigures run_job(int devices, const QTemporaryDir& dir) {
    const sim::TimingProfile line = sim::timing_profile(sim::TimingProfileName::Line);
    sim::BusOptions options;
    options.restart_delay = line.restart_delay;
    options.root_ports = devices;
    auto bus = std::make_shared<sim::Bus>(options);
    for (int i = 0; i < devices; ++i)
        bus->add_bridge({})->set_timing(line.timing);
    platform::Services services = platform_sim::make_services(bus);
    auto tap = std::make_shared<testing_support::RecordingDeviceIo>(services.device_io);
    tap->set_record_payloads(false);
    services.device_io = tap;
    platform::install(services);

    QFile cfg(dir.filePath("run.cfg"));
    cfg.open(QIODevice::WriteOnly);
    cfg.write("VID = 0x5d2f\nSERIAL = \"KVL+000100\"\n");
    cfg.close();

    QFwUpdateData data;
    data.settings = ToolSettingsRecord::defaults();
    data.settings.MenuUpdate =
        menu_update::kParallel | menu_update::kStepFirmware | menu_update::kStepPg;
    data.settings.MenuPG = menu_pg::kIncrementSerial | menu_pg::kWriteUuid;
    data.settings.MenuOthers = 0;
    data.settings.CfgSel = cfg.fileName();
    data.settings.FwFlashBinSel = dir.filePath("fw.bin");

    JobFigures figures;
    figures.passed = true;
    int results = 0;
    {
        ENUM_DEVICE enumeration(nullptr, true, true, nullptr);
        QEventLoop search;
        QObject::connect(&enumeration, &ENUM_DEVICE::diskList_isReady, &search, &QEventLoop::quit);
        tap->clear();
        const auto searchStart = std::chrono::steady_clock::now();
        enumeration.on_searchDevice_triggered();
        search.exec();
        figures.search_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - searchStart).count();
        figures.search_device_seconds = busiest_device_seconds(tap->requests(), line.timing);
        if (enumeration.device_list()->size() != static_cast<std::size_t>(devices))
            figures.passed = false;

        QFwUpdate controller;
        QObject::connect(&enumeration, &ENUM_DEVICE::send_Device_Arrival, &controller,
                         &QFwUpdate::RECEIVE_Device_Arrival);
        QObject::connect(&controller, &QFwUpdate::Update_status, [&](bool pass) {
            figures.passed = figures.passed && pass;
            ++results;
        });
        QEventLoop job;
        QObject::connect(&controller, &QFwUpdate::send_qfwupdate_finished, &job, &QEventLoop::quit);
        tap->clear();
        const auto start = std::chrono::steady_clock::now();
        controller.Start_FwUpdate_Thread(Dlist::select_all(*enumeration.device_list()), data);
        job.exec();
        figures.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        figures.commands = tap->count();
    }
    platform::install(platform::Services{});
    bus->wait_idle();
    figures.passed = figures.passed && results == devices;
    return figures;
}

double peak_megabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {1, 8, 32, 64};
    for (int n : counts)
        if (n < 1) {
            std::fprintf(stderr, "usage: bench_job_parallel [COUNTS...]\n");
            return 2;
        }

    QTemporaryDir dir;
    if (!dir.isValid() || !imagegen::write_image_file(dir.filePath("fw.bin").toStdString(),
                                                      imagegen::build_firmware_image({}))) {
        std::fprintf(stderr, "bench_job_parallel: cannot write the firmware image\n");
        return 1;
    }
    std::printf("firmware + PG + eFuse UUID, line timing, fresh chips\n");
    std::printf("%8s %10s %10s %14s %12s %12s %12s\n", "devices", "wall (s)", "wall/w1",
                "commands/dev", "peak (MB)", "search (s)", "search/dev");
    double one = 0;
    for (int n : counts) {
        const JobFigures f = run_job(n, dir);
        if (!f.passed) {
            std::fprintf(stderr, "bench_job_parallel: a device failed on the %d-device job\n", n);
            return 1;
        }
        if (one == 0)
            one = f.seconds;
        std::printf("%8d %10.2f %10.2f %14.1f %12.1f %12.3f %12.2f\n", n, f.seconds,
                    f.seconds / one, double(f.commands) / n, peak_megabytes(), f.search_seconds,
                    f.search_seconds / f.search_device_seconds);
        std::fflush(stdout);
    }
    std::printf("wall/w1: wall time divided by the first count's (floor 1.0); peak: the process "
                "so far; search/dev: the device search's wall time divided by the time its busiest "
                "bridge needs (floor 1.0)\n");
    return 0;
}
