// The drive behind a bridge: volume facts, the formatter's contract, and the random source.

#include "sim_harness.h"

#include "platform/disk_formatter.h"
#include "platform/random_source.h"
#include "platform/sim/sim_random.h"
#include "platform/usb_tree.h"
#include "platform/volume_service.h"

#include <fstream>
#include <utility>

namespace sim_test {
namespace {

class DiskVolume : public SimTest {
protected:
    // A bridge whose normal firmware runs, with a volume on its drive.
    std::shared_ptr<sim::Bridge> running_bridge(std::optional<sim::Volume> volume) {
        sim::BridgeConfig config;
        config.disk.partition_style = "MBR";
        config.disk.volume = std::move(volume);
        // Erased flash (0xFF) with the firmware signature copied to offset 0x4000, so the bridge
        // runs its normal firmware instead of staying in the boot ROM. The first test shows a
        // boot-ROM bridge reports no volume, so the format and volume tests need this image.
        std::vector<std::uint8_t> image(0x4800, 0xFF);
        const auto sig = signature(kFirmwareMagic, 0);
        std::copy(sig.begin(), sig.end(), image.begin() + 0x4000);
        config.flash_image = image;
        return bus->add_bridge(config);
    }
    platform::FormatRequest request(int disk, std::string type, std::string fs, std::string label) {
        platform::FormatRequest r;
        r.disk_number = disk;
        r.partition_type = std::move(type);
        r.file_system = std::move(fs);
        r.label = std::move(label);
        // The identity is taken while the request is built, so it describes the bridge showing
        // `disk` at that moment. Changing any of its fields afterwards makes the formatter refuse
        // with "device changed", as a later test does with the USB instance id.
        r.device = identity_of(disk);
        return r;
    }
    // What the job would know of the bridge showing disk `disk` (a fresh chip is given a track
    // id first, as the target check does).
    platform::DeviceIdentity identity_of(int disk) {
        platform::DeviceIdentity id;
        auto bridge =
            std::dynamic_pointer_cast<sim::Bridge>(bus->find_drive(sim::DriveKind::Disk, disk));
        // No bridge shows this disk, so the identity stays default-constructed. This happens for
        // disk 7 in the refusal cases and for the plain USB disk in the last disk test.
        if (!bridge)
            return id;
        // A track id of 0 marks a fresh chip. The vendor write below is what moves it off 0; the
        // faults test shows that when this write fails, the track id stays 0. If the drive cannot
        // be opened, the id stays 0.
        if (bridge->track_id() == 0) {
            dHandle h;
            if (h.open_device("\\\\.\\PHYSICALDRIVE" + std::to_string(disk)) == 0) {
                vendor_write(h, 0x23, 0xB35000D8, le32_bytes(0x5151));
                h.close_device();
            }
        }
        id.track_id = bridge->track_id();
        id.ic_uuid = bridge->ic_uuid();
        // Every interface node is checked, and nodes with no disk interface are skipped. Any later
        // match overwrites an earlier one. A match is a disk whose number equals `disk`, and it
        // supplies its parent's instance id.
        for (const platform::InterfaceNode& node : platform::usb_tree().interface_nodes()) {
            const auto number = platform::usb_tree().drive_number(node.disk_interface);
            if (!node.disk_interface.empty() && number &&
                number->device_type == platform::kDeviceTypeDisk && number->device_number == disk)
                id.usb_instance_id = node.parent_instance_id;
        }
        return id;
    }
};

// The first bridge has no flash image, so it stays in the boot ROM as disk 1. Its configured NTFS
// volume is therefore not reported. The running bridge becomes disk 2 and reports every fact of
// its volume.
TEST_F(DiskVolume, VolumeFactsComeFromTheDriveWhileTheFirmwareRuns) {
    auto fresh = bus->add_bridge([] {
        sim::BridgeConfig c;
        c.disk.volume = sim::Volume{"NTFS", "OLD", false};
        return c;
    }());
    EXPECT_TRUE(platform::volumes().volumes(platform::kDeviceTypeDisk, 1).empty()); // boot ROM

    running_bridge(sim::Volume{"exFAT", "DATA", true});
    const auto v = platform::volumes().volumes(platform::kDeviceTypeDisk, 2);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].label, "DATA");
    EXPECT_EQ(v[0].file_system, "exFAT");
    EXPECT_EQ(v[0].partition_style, "MBR");
    EXPECT_TRUE(v[0].read_only);
    // In the simulation, `drive_letter` holds a mount path, and that path must be an existing
    // absolute directory.
    const std::filesystem::path mount(v[0].drive_letter);
    EXPECT_TRUE(mount.is_absolute());
    EXPECT_TRUE(std::filesystem::is_directory(mount));
    // The wrong device type, or a disk number with no bridge, gives an empty list rather than an
    // error.
    EXPECT_TRUE(platform::volumes().volumes(platform::kDeviceTypeCdRom, 0).empty());
    EXPECT_TRUE(platform::volumes().volumes(platform::kDeviceTypeDisk, 9).empty());
}

TEST_F(DiskVolume, FormatMakesOnePartitionWithAFreshLabelledVolume) {
    auto bridge = running_bridge(sim::Volume{"NTFS", "OLD", false});
    const std::filesystem::path mount(
        platform::volumes().volumes(platform::kDeviceTypeDisk, 1)[0].drive_letter);
    // Content is placed on the old volume so the check at the end can show that formatting left
    // the mount point empty.
    std::ofstream(mount / "old.txt") << "old";
    std::filesystem::create_directories(mount / "dir" / "sub");

    // Waiting for the bus to go idle first keeps the bridge's own arrival notices out of `seen`.
    // After that, only the notices caused by the format are counted.
    bus->wait_idle(); // the bridge's own arrival notices are out
    std::vector<platform::DeviceNotice> seen;
    platform::notifier().set_callback([&](const platform::DeviceNotice& n) { seen.push_back(n); });
    platform::notifier().register_classes(platform::kNotifyVolume);

    const auto out = platform::formatter().format(request(1, "gpt", "exfat", "MEDIA"));
    // A completed format is judged only by "100" appearing in the format output. An empty label
    // output means labelling raised no complaint.
    EXPECT_NE(out.format_output.find("100"), std::string::npos);
    EXPECT_EQ(out.label_output, "");
    const auto v = platform::volumes().volumes(platform::kDeviceTypeDisk, 1);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].partition_style, "GPT");
    EXPECT_EQ(v[0].file_system, "exFAT");
    EXPECT_EQ(v[0].label, "MEDIA");
    EXPECT_FALSE(v[0].read_only);
    // The volume is replaced in place: the style, file system and label change, but the mount path
    // stays the same.
    EXPECT_EQ(v[0].drive_letter, mount.string());
    EXPECT_TRUE(std::filesystem::is_empty(mount));

    bus->wait_idle();
    // Only volume notices are registered, so the format shows up as exactly one removal followed
    // by one arrival. The arrival's interface path resolves back to disk 1.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, platform::NoticeKind::Removal);
    EXPECT_EQ(seen[1].kind, platform::NoticeKind::Arrival);
    EXPECT_EQ(platform::usb_tree().drive_number(seen[1].interface_path)->device_number, 1);
}

TEST_F(DiskVolume, FormatThatCannotCompleteSaysNo100) {
    // Disk 1 runs firmware with no volume on its drive, so any volume seen afterwards could only
    // come from a format that wrongly went ahead.
    running_bridge(std::nullopt);
    bus->add_bridge({}); // disk 2, boot ROM
    struct Case {
        platform::FormatRequest r;
        bool volume_after;
    } cases[] = {{request(7, "gpt", "NTFS", "X"), false},
                 {request(2, "gpt", "NTFS", "X"), false},
                 {request(1, "zip", "NTFS", "X"), false},
                 {request(1, "mbr", "HFS+", "X"), false}};
    for (const Case& c : cases) {
        // Failures are labelled by disk number, so the last two cases both show 1.
        SCOPED_TRACE(c.r.disk_number);
        const auto out = platform::formatter().format(c.r);
        EXPECT_EQ(out.format_output.find("100"), std::string::npos) << out.format_output;
        EXPECT_EQ(!platform::volumes().volumes(platform::kDeviceTypeDisk, 1).empty(),
                  c.volume_after);
    }
}

TEST_F(DiskVolume, ARefusalNamingANumberedDeviceNeverReadsAsCompleted) {
    // The caller judges by "100": a refusal that names a device such as the hundredth one must
    // not pass for a completed format.
    running_bridge(std::nullopt);
    platform::FormatRequest r = request(1, "gpt", "NTFS", "X");
    // The identity comes from the real bridge, but its USB instance id is swapped for one ending
    // in "DEV100". The mismatch triggers a refusal, and because the output must not contain "100",
    // the id cannot appear in the output verbatim.
    r.device.usb_instance_id = "USB\\VID_2109&PID_2817\\DEV100";
    const auto out = platform::formatter().format(r);
    EXPECT_NE(out.format_output.find("device changed"), std::string::npos) << out.format_output;
    EXPECT_EQ(out.format_output.find("100"), std::string::npos) << out.format_output;
}

TEST_F(DiskVolume, LabelThatTheFileSystemRefusesLeavesTheFormatDone) {
    running_bridge(std::nullopt);
    // FAT32 does not accept this label. The format still completes ("100") and the label step
    // reports on its own, leaving the new volume with an empty label.
    const auto out = platform::formatter().format(request(1, "mbr", "FAT32", "A LABEL TOO LONG"));
    EXPECT_NE(out.format_output.find("100"), std::string::npos);
    EXPECT_NE(out.label_output, "");
    EXPECT_EQ(platform::volumes().volumes(platform::kDeviceTypeDisk, 1)[0].label, "");
}

TEST_F(DiskVolume, AnotherMakesDiskFormatsToo) {
    // This adds a plain USB disk, not a bridge. Because identity_of finds no bridge for it, the
    // request carries an empty identity.
    bus->add_usb_disk(bus->root_hub(), 4, {});
    // The disk model formats any make; the platform's formatter refuses a device it cannot
    // prove to be an identified bridge.
    const auto refused = platform::formatter().format(request(1, "gpt", "NTFS", "Backup"));
    EXPECT_EQ(refused.format_output.find("100"), std::string::npos);
    EXPECT_NE(refused.format_output.find("device changed"), std::string::npos);
    // The bus's own disk model formats the same request without the identity check that the
    // platform formatter applies.
    const auto out = bus->format_disk(1, request(1, "gpt", "NTFS", "Backup"));
    EXPECT_NE(out.format_output.find("100"), std::string::npos);
    EXPECT_EQ(platform::volumes().volumes(platform::kDeviceTypeDisk, 1)[0].label, "Backup");
}

TEST(SimRandom, SeededSourceRepeatsAndSystemSourceFills) {
    // Sources a and b share seed 42, and c uses 43. `system` is default-constructed, and the test
    // only requires that its fill succeeds; the error text is printed if it does not.
    platform_sim::SimRandomSource a(42), b(42), c(43), system;
    std::uint8_t x[16], y[16], z[16], s[16] = {};
    std::string error;
    ASSERT_TRUE(a.fill(x, 16, &error));
    ASSERT_TRUE(b.fill(y, 16, &error));
    ASSERT_TRUE(c.fill(z, 16, &error));
    EXPECT_EQ(std::memcmp(x, y, 16), 0);
    EXPECT_NE(std::memcmp(x, z, 16), 0);
    EXPECT_TRUE(system.fill(s, 16, &error)) << error;
}

TEST(SimRandom, InjectedFailureNamesTheRequestThenPasses) {
    platform_sim::SimRandomSource source(1);
    // The count of 2 fails exactly the next two fills, each with an error naming the request. The
    // third fill succeeds.
    source.inject_failure("BCryptGenRandom", 2);
    std::uint8_t buf[16];
    for (int i = 0; i < 2; ++i) {
        std::string error;
        EXPECT_FALSE(source.fill(buf, 16, &error));
        EXPECT_NE(error.find("BCryptGenRandom"), std::string::npos);
    }
    std::string error;
    EXPECT_TRUE(source.fill(buf, 16, &error));
}

} // namespace
} // namespace sim_test
