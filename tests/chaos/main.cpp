// kvl_chaos: production jobs (firmware, golden, PG with serial increment, eFuse UUID, format,
// preload; parallel and serial) on virtual bridges that fail at random, each job checked against
// what must always hold. Prints the figures; exit 1 when an invariant broke.

// sim/bus.h first: it declares a member named like Qt's `emit` keyword macro.
#include "platform/sim/backend.h"
#include "sim/bus.h"
#include "sim/opal_drive.h"

#include "chaos_checks.h"
#include "chaos_options.h"
#include "chaos_round.h"
#include "chaos_workspace.h"

#include "console_stream.h"
#include "job_input_check.h"
#include "lib_log.h"
#include "platform/services.h"
#include "scoped_services.h"
#include "tool_settings_record.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <random>

namespace {

using namespace chaos;

constexpr int kBridgesPerBus = 8;
constexpr int kJobsPerBus = 3; // later jobs on a bus meet chips the earlier ones changed
constexpr int kRestartDelayMs = 5;

QString disk_path(int number) {
    return QStringLiteral("\\\\.\\PHYSICALDRIVE%1").arg(number);
}

// A job of random steps and mode.
QFwUpdateData random_job(const Workspace& ws, std::mt19937_64& rng) {
    auto coin = [&rng](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    QFwUpdateData data;
    ToolSettingsRecord& s = data.settings;
    s = ToolSettingsRecord::defaults();
    s.MenuUpdate = coin(0.6) ? menu_update::kParallel : 0;
    if (coin(0.7))
        s.MenuUpdate |= menu_update::kStepFirmware | (coin(0.3) ? menu_update::kGoldenBinary : 0);
    if (coin(0.7))
        s.MenuUpdate |= menu_update::kStepPg;
    if (coin(0.35))
        s.MenuUpdate |= menu_update::kStepDiskFormat;
    if (coin(0.35))
        s.MenuUpdate |= menu_update::kStepPreloadFiles;
    // A job without steps does nothing at all, by design; every job here has work.
    if (!(s.MenuUpdate & (menu_update::kStepFirmware | menu_update::kStepPg |
                          menu_update::kStepDiskFormat | menu_update::kStepPreloadFiles)))
        s.MenuUpdate |= menu_update::kStepPg;
    s.MenuPG = menu_pg::kIncrementSerial;
    if (coin(0.4))
        s.MenuPG |= menu_pg::kWriteUuid;
    if (coin(0.3))
        s.MenuPG |= menu_pg::kForceDisconnect;
    s.MenuOthers = 0;
    s.CfgSel = ws.cfg_path;
    // Now and then a normal image that runs on into the golden image the chips keep.
    s.FwFlashBinSel = coin(0.1) ? ws.over_golden_image_path : ws.normal_image_path;
    s.FwGoldenBinSel = ws.golden_image_path;
    s.PreloadSel = ws.preload_dir;
    s.DiskPartition = coin(0.5) ? "GPT" : "MBR";
    s.DiskFormat = coin(0.5) ? "exFAT" : "NTFS";
    s.DiskVolLabel = "CHAOS";
    return data;
}

std::shared_ptr<sim::Bus> new_bus(const Workspace& ws, std::mt19937_64& rng) {
    sim::BusOptions options;
    options.restart_delay = std::chrono::milliseconds(kRestartDelayMs);
    options.seed = rng() | 1;
    options.opal_factory = sim::make_opal_drive;
    auto bus = std::make_shared<sim::Bus>(options);
    for (int i = 0; i < kBridgesPerBus; ++i) {
        sim::BridgeConfig config;
        config.disk = sim::DiskState{1ull << 30, "GPT", sim::Volume{"exFAT", "OLD", false}};
        // Some chips come back for rework with an older firmware that boots.
        if (rng() % 3 == 0)
            config.flash_image = ws.rework_flash;
        bus->add_bridge(config);
    }
    return bus;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    Options options;
    std::string error;
    if (!parse_options(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        std::fprintf(stderr, "kvl_chaos: %s\n%s", error.c_str(), usage().c_str());
        return 2;
    }
    // The library's log lines and sense dumps would drown the figures; the failure texts carry
    // the causes.
    lib_log_set_sink(nullptr);
    std::FILE* sense_sink = std::fopen(options.verbose ? "/dev/stderr" : "/dev/null", "w");
    set_console_stream(sense_sink);

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "kvl_chaos: cannot create a working folder\n");
        return 2;
    }
    Workspace ws(dir.path());
    std::mt19937_64 rng(options.seed);
    Ledger ledger;
    const auto start = std::chrono::steady_clock::now();

    while (ledger.jobs < options.jobs) {
        auto bus = new_bus(ws, rng);
        testing_support::ScopedServices installed(platform_sim::make_services(bus));
        const auto bridges = bus->bridges();
        for (int j = 0; j < kJobsPerBus && ledger.jobs < options.jobs; ++j) {
            // A random set of the bus's bridges is plugged in for this job.
            std::vector<BridgeBefore> before;
            for (const auto& bridge : bridges) {
                if (rng() % 4 == 0) {
                    if (bridge->present())
                        bus->unplug(*bridge);
                } else {
                    if (!bridge->present())
                        bus->plug(*bridge);
                }
            }
            bus->wait_idle();
            for (const auto& bridge : bridges) {
                if (!bridge->present())
                    continue;
                before.push_back(snapshot(bridge, disk_path(bus->disk_number(*bridge))));
                bridge->faults().set_random(options.rates, rng());
            }
            QFwUpdateData data = random_job(ws, rng);
            // Now and then the scanner gives every device a serial that must not be written:
            // one scan for all of them, or one too long for the firmware's page.
            if ((data.settings.MenuUpdate & menu_update::kStepPg) && rng() % 8 == 0) {
                data.settings.MenuPG &= ~menu_pg::kIncrementSerial;
                data.settings.MenuPG |= menu_pg::kSerialFromBarcode;
                const bool repeated = before.size() > 1 && rng() % 2 == 0;
                for (BridgeBefore& b : before) {
                    data.barcode_serials.insert(b.path, repeated ? QStringLiteral("CHAOS-SCAN")
                                                                 : QString(40, QLatin1Char('S')));
                    b.flash = b.bridge->read_flash(0, b.bridge->flash_size());
                }
            }
            // As a front end does: the settings are saved, and the job runs what the file holds.
            const ToolSettingsRecord chosen = data.settings;
            data.settings = ws.save_settings(chosen);
            if (data.settings != chosen)
                ledger.violation("settings file does not give back the settings saved",
                                 ws.ini_path.toStdString());
            // As a front end does: a job whose inputs cannot be right touches no device.
            if (!check_job_inputs(data.settings, {}).isEmpty()) {
                ++ledger.refused;
                for (const auto& bridge : bridges)
                    bridge->faults().set_random(sim::FaultRates{}, 0);
                continue;
            }
            const int bound_ms = 60000 + kBridgesPerBus * 10 * options.boot_wait_ms;
            const JobReport report = run_job(data, options.boot_wait_ms, bound_ms);
            for (const auto& bridge : bridges)
                bridge->faults().set_random(sim::FaultRates{}, 0);
            bus->wait_idle();
            check_job(ws, data, before, report, ledger);
            ++ledger.rounds;
            if (options.verbose)
                std::fprintf(stderr, "job %d: %d devices, %d PASS so far, %d violations\n",
                             ledger.rounds, report.found, ledger.passed, ledger.violation_count());
        }
        for (const auto& bridge : bridges)
            ledger.faults += bridge->faults().given();
        installed.remove();
        bus->wait_idle();
    }

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    print_report(ledger, seconds, stdout);
    set_console_stream(nullptr);
    if (sense_sink)
        std::fclose(sense_sink);
    return ledger.violation_count() == 0 ? 0 : 1;
}
