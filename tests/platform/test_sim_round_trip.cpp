// The virtual bridge through record and replay, and the sysfs walk against the virtual bus.

#if __has_include("platform/sim/backend.h")

#include "fake_sg_transport.h"
#include "platform/linux/sysfs_usb_tree.h"
#include "platform/replay/record.h"
#include "platform/replay/replay.h"
#include "platform/services.h"
#include "platform/sim/backend.h"
#include "platform/volume_service.h"
#include "scoped_services.h"
#include "sim/bus.h"
#include "spti.h"
#include "tree_walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

// The fixture's bus 2: a bridge behind two hubs (root port 1, hub port 2, port 3) and a plain
// USB disk on root port 3.
std::shared_ptr<sim::Bus> fixture_like_bus() {
    // Each call builds a new bus from the same options, including a fixed seed.
    sim::BusOptions options;
    options.seed = 4410;
    auto bus = std::make_shared<sim::Bus>(options);
    // add_hub returns the new hub's id, which the next add_hub and add_bridge use as the parent.
    const int first = bus->add_hub(bus->root_hub(), 1);
    const int second = bus->add_hub(first, 2);
    bus->add_bridge(second, 3, {});
    bus->add_usb_disk(bus->root_hub(), 3, {});
    return bus;
}

// Writes one line per drive the USB walk finds (hub chain, port, description, path). Each drive
// that opens adds a line with its INQUIRY result and identity bytes, and one line per disk volume
// follows. Two sessions over the same devices can then be compared as plain text.
std::string session_transcript() {
    std::string out;
    for (const auto& drive : platform_tests::walk_usb_tree(platform::usb_tree())) {
        out += drive.hub_chain + " " + std::to_string(drive.port) + " " + drive.description + " " +
               drive.path + "\n";
        dHandle handle;
        // A drive that fails to open keeps its walk line but gets no inquiry line.
        if (handle.open_device(drive.path) != 0)
            continue;
        std::uint8_t inquiry[36] = {};
        const std::int32_t rc = InquiryProperty(handle, inquiry, 10);
        // Bytes 8 to 35 of standard INQUIRY data hold the vendor, product and revision fields,
        // copied here as 28 raw characters.
        out += "inquiry " + std::to_string(rc) + " " +
               std::string(reinterpret_cast<const char*>(inquiry + 8), 28) + "\n";
        handle.close_device();
    }
    for (const auto& v : platform::volumes().volumes(platform::kDeviceTypeDisk, 1))
        out += "volume " + v.drive_letter + " " + v.file_system + "\n";
    return out;
}

} // namespace

// Records a session against the virtual bus into a JSON-lines trace. It then replays the trace and
// requires the same transcript, no mismatch and no unserved requests.
TEST(SimRoundTrip, ARecordedVirtualBridgeSessionReplaysTheSame) {
    const std::string trace =
        (std::filesystem::temp_directory_path() / "kvl-sim-round-trip.jsonl").string();
    platform::Services recording;
    std::string error;
    ASSERT_TRUE(platform::replay::record_services(platform_sim::make_services(fixture_like_bus()),
                                                  trace, &recording, &error))
        << error;
    testing_support::ScopedServices installed(recording);
    const std::string recorded = session_transcript();
    // At least one INQUIRY must succeed while recording; otherwise the replay would only be
    // compared on failures.
    ASSERT_NE(recorded.find("inquiry 0 "), std::string::npos) << recorded;

    platform::replay::Replay replay;
    ASSERT_TRUE(platform::replay::load_replay(trace, &replay, &error)) << error;
    // Installing the replayed services replaces the recording ones before the second transcript is
    // taken.
    installed.install(replay.services);
    EXPECT_EQ(session_transcript(), recorded);
    EXPECT_EQ(replay.session->mismatch(), "");
    EXPECT_EQ(replay.session->unserved_requests(), 0u);
    std::remove(trace.c_str());
}

// Shifts a PHYSICALDRIVE number up by one, so PHYSICALDRIVE1 becomes PHYSICALDRIVE2. Any path
// without that prefix is returned unchanged.
std::string shifted_disk_path(const std::string& path) {
    const std::string prefix = "\\\\.\\PHYSICALDRIVE";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return path;
    return prefix + std::to_string(std::stoi(path.substr(prefix.size())) + 1);
}

TEST(SimRoundTrip, TheSysfsWalkFindsWhatTheVirtualBusShows) {
    platform::linux_backend::SystemPaths paths;
    paths.sysfs = platform_tests::fixture("usb_topology/sys");
    platform::linux_backend::SysfsUsbTree sysfs(paths);
    std::vector<platform_tests::FoundDrive> on_linux;
    for (const auto& d : platform_tests::walk_usb_tree(sysfs)) {
        // Only drives under the fixture's second USB bus are kept, since fixture_like_bus builds
        // that bus alone.
        if (d.instance_id.find("/usb2/") != std::string::npos)
            on_linux.push_back(d);
    }
    const platform::Services sim = platform_sim::make_services(fixture_like_bus());
    const auto on_sim = platform_tests::walk_usb_tree(*sim.usb_tree);
    // Both walks must yield the same number of drives, and drives are then compared pairwise by
    // index, so their order must match too.
    ASSERT_EQ(on_linux.size(), on_sim.size());
    for (std::size_t i = 0; i < on_sim.size(); ++i) {
        EXPECT_EQ(on_linux[i].hub_chain, on_sim[i].hub_chain) << i;
        EXPECT_EQ(on_linux[i].port, on_sim[i].port) << i;
        // The virtual bus numbers its disks from 1; in the fixture sda is the SATA system disk,
        // so the USB drives are sdb (number 2) and on.
        EXPECT_EQ(on_linux[i].path, shifted_disk_path(on_sim[i].path)) << i;
    }
}

#endif
