// Writes a firmware image (832 KiB of code) to a zero-latency virtual bridge and reports the vendor
// commands sent per MiB and the CPU time the bridge library spends per MiB (process CPU time minus
// the time spent inside the virtual bridge).
//
//   bench_fw_write [ROUNDS]     (default 20)

#include "imagegen/image_builder.h"
#include "osk_cmd.h"
#include "recording_device_io.h"
#include "sptiupdate.h"

#include "platform/services.h"
#include "platform/sim/backend.h"
#include "sim/bus.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>

namespace {

constexpr std::uint32_t kMiB = 1u << 20;

// The largest code of whole 64 KiB chunks that fits between the normal code address and the
// LED area of the flash map.
constexpr std::uint32_t kCodeLength = 0xD0000;

// A series-3 image with that code (region 0) and its 4 KiB version page (region 1).
std::string write_image(const std::filesystem::path& dir) {
    imagegen::FirmwareImageSpec spec;
    spec.series = 3;
    spec.code_length = kCodeLength;
    const std::string path = (dir / "fw.bin").string();
    std::string error;
    if (!imagegen::write_image_file(path, imagegen::build_firmware_image(spec), &error)) {
        std::fprintf(stderr, "bench_fw_write: %s\n", error.c_str());
        std::exit(1);
    }
    return path;
}

// Flash of a chip that runs a small normal firmware.
std::vector<std::uint8_t> booting_flash() {
    std::vector<std::uint8_t> flash(kMiB, 0xFF);
    imagegen::FirmwareImageSpec spec;
    spec.series = 3;
    spec.code_length = 0x1000;
    imagegen::place_firmware(flash, imagegen::build_firmware_image(spec), true);
    return flash;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: bench_fw_write [ROUNDS]\n");
        return 2;
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("kvl_bench_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const std::string image = write_image(dir);

    auto bus = std::make_shared<sim::Bus>();
    sim::BridgeConfig cfg; // zero latency, 64 KiB buffer, 4 MiB flash
    cfg.flash_image = booting_flash();
    auto bridge = bus->add_bridge(cfg);
    platform::Services services = platform_sim::make_services(bus);
    auto tap = std::make_shared<testing_support::RecordingDeviceIo>(services.device_io);
    tap->set_record_payloads(false);
    services.device_io = tap;
    platform::install(services);

    int rc = 0;
    {
        dHandle h;
        if (h.open_device("\\\\.\\PHYSICALDRIVE" + std::to_string(bus->disk_number(*bridge))) !=
            0) {
            std::fprintf(stderr, "bench_fw_write: cannot open the virtual bridge\n");
            return 1;
        }
        dHandleCloser closer(h);
        SptiUpdate update;
        update.fw_write_unlock(h);
        tap->clear();

        const std::clock_t start = std::clock();
        const auto wall_start = std::chrono::steady_clock::now();
        std::uint64_t written = 0;
        for (int i = 0; i < rounds && rc == 0; ++i)
            rc = update.write_bin(h, image, BinForm::Firmware,
                                  [&written](int n) { written += static_cast<unsigned>(n); });
        const std::clock_t end = std::clock();
        const auto wall = std::chrono::steady_clock::now() - wall_start;

        const double total_ms = static_cast<double>(end - start) * 1000.0 / CLOCKS_PER_SEC;
        const double device_ms = static_cast<double>(tap->backend_cpu_time().count()) / 1000.0;
        const double mib = static_cast<double>(written) / kMiB;
        const std::size_t commands = tap->count();
        const std::size_t chunks = tap->vendor(OSK_OP_WRITE, OSK_CMD_WRITE_DATA).size();
        const std::size_t queries = tap->vendor(OSK_OP_READ, OSK_CMD_MAX_BUFFER).size();
        std::printf("image: %u KiB code + 4 KiB version page, %d rounds, result %d\n",
                    kCodeLength / 1024, rounds, rc);
        std::printf("vendor commands per round: %.1f = %.1f buffer query + %.1f chunks x %.2f "
                    "(set address, write, read back)\n",
                    double(commands) / rounds, double(queries) / rounds, double(chunks) / rounds,
                    chunks ? double(commands - queries) / double(chunks) : 0.0);
        std::printf("vendor commands per MiB written: %.1f\n", double(commands) / mib);
        std::printf("library CPU per MiB: %.2f ms (process %.2f ms, virtual bridge %.2f ms)\n",
                    (total_ms - device_ms) / mib, total_ms / mib, device_ms / mib);
        std::printf("wall time per MiB: %.2f ms\n",
                    std::chrono::duration<double, std::milli>(wall).count() / mib);
        if (written == 0)
            rc = 1;
    }
    platform::install(platform::Services{});
    bus->wait_idle();
    std::filesystem::remove_all(dir);
    return rc == 0 ? 0 : 1;
}
