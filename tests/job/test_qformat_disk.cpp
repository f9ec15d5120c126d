// qFormat_Disk on virtual bridges: the refusals, the completion judgement, and the thread form.

#include "job_sim.h"

#include "diskpartprocess.h"

#include "platform/disk_formatter.h"
#include "platform/services.h"
#include "platform/usb_tree.h"
#include "platform/volume_service.h"

#include <atomic>
#include <filesystem>
#include <fstream>

namespace job_test {
namespace {

// Fixture that formats simulated bridge disks through qFormat_Disk; each format overload runs
// Format_disk_using_diskpart once on one record and returns its result code.
class FormatDiskTest : public JobSimTest {
protected:
    // Asks the platform volume service for the volumes on disk diskNumber; an empty list means a
    // raw drive.
    std::vector<platform::VolumeInfo> volumes_of(int diskNumber) {
        return platform::volumes().volumes(platform::kDeviceTypeDisk, diskNumber);
    }

    std::int32_t format(const std::string& path, const QString& partition = "GPT",
                        const QString& fs = "exFAT", const QString& label = "My USB") {
        Dlist::DEVICE_INF record = identified_record(path);
        // Records for paths with no identified device, such as cdrom(0) or an empty path, reach
        // this branch.
        if (!record.identity_known()) {
            // An identity of no present device, so that the run reaches the formatter.
            record.setUserData(Dlist::UDK_TRACK_ID, 0x5eedu);
            record.setUserData(Dlist::UDK_IC_UUID, 0x5eedu);
            record.setUserData(Dlist::UDK_PARENT_INSTANCE_ID, std::string("no such device"));
        }
        return format(record, partition, fs, label);
    }

    std::int32_t format(Dlist::DEVICE_INF& record, const QString& partition = "GPT",
                        const QString& fs = "exFAT", const QString& label = "My USB") {
        // A new formatter for each call, so nothing, such as a failure cause, carries over from an
        // earlier run.
        qFormat_Disk formatter;
        formatter.setup(&record, partition, fs, label);
        return formatter.Format_disk_using_diskpart();
    }
};

// Formats a raw bridge disk and checks its style, file system, label and mounted writable drive,
// then formats it again with other settings and checks that the old file is gone.
TEST_F(FormatDiskTest, FormatsLabelsAndMountsTheBridgeDisk) {
    auto bridge = add_running_bridge();
    const int n = bus->disk_number(*bridge);
    ASSERT_GT(n, 0);
    // Because the drive starts raw, the volume found afterwards can only come from this run.
    ASSERT_TRUE(volumes_of(n).empty()); // a raw drive

    EXPECT_EQ(format(disk(n), "GPT", "exFAT", "My USB"), qFormat_Disk::kFormatted);
    const auto v = volumes_of(n);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].partition_style, "GPT");
    EXPECT_EQ(v[0].file_system, "exFAT");
    EXPECT_EQ(v[0].label, "My USB");
    EXPECT_FALSE(v[0].read_only);
    // drive_letter is used as a directory path, so the mounted volume must be reachable on disk.
    EXPECT_TRUE(std::filesystem::is_directory(v[0].drive_letter));

    // Again with the other settings: the old volume and its files go.
    std::ofstream(std::filesystem::path(v[0].drive_letter) / "old.txt") << "old";
    EXPECT_EQ(format(disk(n), "MBR", "NTFS", "Production"), qFormat_Disk::kFormatted);
    const auto again = volumes_of(n);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].partition_style, "MBR");
    EXPECT_EQ(again[0].file_system, "NTFS");
    EXPECT_EQ(again[0].label, "Production");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(again[0].drive_letter) / "old.txt"));
    // log gathers the whole test, so neither format may have logged a critical line.
    EXPECT_TRUE(log.matching("[CRITICAL]").empty());
}

TEST_F(FormatDiskTest, RefusesWhatIsNotAFormattableDisk) {
    // The bridge carries a 512 MiB MBR disk with an NTFS volume labelled KEEP, which every refused
    // call must leave as it is.
    auto bridge = add_running_bridge({512ull << 20, "MBR", sim::Volume{"NTFS", "KEEP", false}});
    const int n = bus->disk_number(*bridge);
    // The paths to reject are the CD-ROM, disk 0, a drive prefix with no number, an empty path, a
    // volume path and a non-Windows device path.
    const std::string refused[] = {
        cdrom(0),
        disk(0), // the system disk, whatever it is
        "\\\\.\\PHYSICALDRIVE",
        "",
        "\\\\.\\Volume{1234}",
        "/dev/sda",
    };
    for (const std::string& path : refused) {
        testing_support::LogCapture capture;
        // Each refused path must log exactly one critical "Invalid device" line, naming the path
        // and coming from Format_disk_using_diskpart.
        EXPECT_EQ(format(path), qFormat_Disk::kNotAFormattableDisk) << path;
        const auto lines = capture.matching("Invalid device " + path + ".");
        ASSERT_EQ(lines.size(), 1u) << path;
        EXPECT_EQ(lines[0].rfind("[CRITICAL]qFormat_Disk::Format_disk_using_diskpart(", 0), 0u);
    }
    // A formatter never given a record through setup is refused the same way.
    qFormat_Disk unset;
    EXPECT_EQ(unset.Format_disk_using_diskpart(), qFormat_Disk::kNotAFormattableDisk);

    const auto v = volumes_of(n);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].label, "KEEP"); // nothing was formatted
}

// A read-only volume makes the run refuse before formatting: the refusal is logged once, no
// "Runtime failed." line appears, and the volume keeps its file.
TEST_F(FormatDiskTest, RefusesADiskWithAReadOnlyVolume) {
    auto bridge = add_running_bridge({512ull << 20, "GPT", sim::Volume{"exFAT", "RO", true}});
    const int n = bus->disk_number(*bridge);
    const auto before = volumes_of(n);
    ASSERT_EQ(before.size(), 1u);
    std::ofstream(std::filesystem::path(before[0].drive_letter) / "data.bin") << "keep me";

    EXPECT_EQ(format(disk(n)), qFormat_Disk::kRefusedOrFailed);
    EXPECT_EQ(log.matching("Device has read only volume " + disk(n) + ".").size(), 1u);
    EXPECT_TRUE(log.matching("Runtime failed.").empty());
    const auto after = volumes_of(n);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].label, "RO");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(after[0].drive_letter) / "data.bin"));
}

// Three runs that end with no formatted disk: an unknown file system, a bridge still in its boot
// ROM, and a disk number with no device. Each logs "Runtime failed." once with its path.
TEST_F(FormatDiskTest, WithoutCompletionTheRunFails) {
    auto running = add_running_bridge();
    const int n = bus->disk_number(*running);
    // A file system the tool does not know: partitioned, never formatted.
    EXPECT_EQ(format(disk(n), "GPT", "FAT64"), qFormat_Disk::kRefusedOrFailed);
    EXPECT_EQ(log.matching("Runtime failed. " + disk(n)).size(), 1u);
    // The unknown file system leaves the disk with no volume at all.
    EXPECT_TRUE(volumes_of(n).empty());

    // A bridge in its boot ROM shows no reachable drive.
    auto rom = bus->add_bridge({});
    const int m = bus->disk_number(*rom);
    EXPECT_EQ(format(disk(m)), qFormat_Disk::kRefusedOrFailed);
    EXPECT_EQ(log.matching("Runtime failed. " + disk(m)).size(), 1u);

    // No such disk at all.
    EXPECT_EQ(format(disk(42)), qFormat_Disk::kRefusedOrFailed);
    // disk(42) names no simulated disk, so the format overload gives it the made-up identity.
    EXPECT_EQ(log.matching("Runtime failed. " + disk(42)).size(), 1u);
}

// A formatter that refuses every disk with its own cause, as the Linux one does without root.
class RefusingFormatter : public platform::DiskFormatter {
public:
    // Only format_output is set; the cause the job keeps is its "Format failed:" line, without the
    // command echo above it.
    platform::FormatOutcome format(const platform::FormatRequest&) override {
        platform::FormatOutcome outcome;
        outcome.format_output = "$ sfdisk\nFormat failed: formatting needs root: no rights.\n";
        return outcome;
    }
};

TEST_F(FormatDiskTest, TheFormattersCauseIsLoggedAndKeptForTheJob) {
    auto bridge = add_running_bridge();
    const int n = bus->disk_number(*bridge);
    // reinstall swaps the platform services, so this formatter replaces the simulated one for the
    // run below.
    virtual_bus.reinstall([](platform::Services& services) {
        services.formatter = std::make_shared<RefusingFormatter>();
    });

    Dlist::DEVICE_INF record = identified_record(disk(n));
    ASSERT_TRUE(record.identity_known());
    qFormat_Disk formatter;
    formatter.setup(&record, "GPT", "exFAT", "X");
    EXPECT_EQ(formatter.Format_disk_using_diskpart(), qFormat_Disk::kRefusedOrFailed);
    EXPECT_EQ(formatter.failure_cause(),
              QStringLiteral("Format failed: formatting needs root: no rights."));
    // Two critical lines are expected, and the formatter's cause and the "Runtime failed." line
    // each appear once.
    EXPECT_EQ(log.matching("[CRITICAL]").size(), 2u);
    EXPECT_EQ(log.matching("formatting needs root").size(), 1u);
    EXPECT_EQ(log.matching("Runtime failed. " + disk(n)).size(), 1u);
}

// A label the file system rejects is dropped: the volume stays unlabelled and the run still counts
// as kFormatted.
TEST_F(FormatDiskTest, AFailingLabelDoesNotFailTheRun) {
    auto bridge = add_running_bridge();
    const int n = bus->disk_number(*bridge);
    // exFAT holds at most 11 characters.
    EXPECT_EQ(format(disk(n), "GPT", "exFAT", "A label far too long"), qFormat_Disk::kFormatted);
    const auto v = volumes_of(n);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].file_system, "exFAT");
    EXPECT_TRUE(v[0].label.empty());
}

// A record that still carries the bridge's identity but whose path now points at another device is
// refused. So are records with an unknown or shared identity, and no disk is formatted.
TEST_F(FormatDiskTest, OnlyTheIdentifiedDeviceIsFormatted) {
    auto bridge = add_running_bridge();
    const int n = bus->disk_number(*bridge);
    sim::UsbDiskConfig stick_config;
    stick_config.disk = {256ull << 20, "MBR", sim::Volume{"FAT32", "STICK", false}};
    auto stick = bus->add_usb_disk(bus->root_hub(), 5, stick_config);
    const int s = bus->disk_number(*stick);
    auto other = add_running_bridge({512ull << 20, "MBR", sim::Volume{"NTFS", "OTHER", false}});
    const int o = bus->disk_number(*other);

    struct Case {
        const char* what;
        std::string path;          // where the record now points
        std::uint32_t track, uuid; // what it knows of the device
        std::int32_t result;
        const char* logged;
    };
    Dlist::DEVICE_INF bridge_record = identified_record(disk(n));
    ASSERT_TRUE(bridge_record.identity_known());
    // Both cases keep the bridge's track id and IC uuid but point at a different disk: the USB
    // stick or the second bridge.
    const Case cases[] = {
        // A record that followed a stranger's arrival keeps the bridge's identity.
        {"the stick took the bridge's place", disk(s), bridge_record.track_id(),
         *bridge_record.known_ic_uuid(), qFormat_Disk::kRefusedOrFailed, "Runtime failed."},
        {"another bridge took it", disk(o), bridge_record.track_id(),
         *bridge_record.known_ic_uuid(), qFormat_Disk::kRefusedOrFailed, "Runtime failed."},
    };
    for (const Case& c : cases) {
        Dlist::DEVICE_INF record = bridge_record;
        record.setUserData(Dlist::UDK_PATH, c.path);
        EXPECT_EQ(format(record), c.result) << c.what;
        // log is shared by all cases, so the path in the matched text keeps each case's count at
        // one.
        EXPECT_EQ(log.matching(std::string(c.logged) + " " + c.path).size(), 1u) << c.what;
    }
    // The operator sees why: the refusal is logged with the failure.
    EXPECT_EQ(log.matching("[CRITICAL]").size() >= 4, true);
    // One "device changed" refusal is expected for each of the two cases above.
    EXPECT_EQ(log.matching("device changed").size(), 2u);
    // Identity reads that failed: the device takes part in no disk-side step.
    Dlist::DEVICE_INF unknown = record_of(disk(n));
    // record_of gives a record whose identity is unknown, and the run refuses it as not
    // formattable rather than as a failed run.
    EXPECT_EQ(format(unknown), qFormat_Disk::kNotAFormattableDisk);
    EXPECT_EQ(log.matching("Device identity unknown " + disk(n) + ".").size(), 1u);
    // Two devices showing one IC uuid cannot be told apart.
    Dlist::DEVICE_INF twin = bridge_record;
    // Setting the identity-conflict key is enough for a refusal, even though the track id and IC
    // uuid match the bridge.
    twin.setUserData(Dlist::UDK_IDENTITY_CONFLICT, std::string("IC uuid shared"));
    EXPECT_EQ(format(twin), qFormat_Disk::kNotAFormattableDisk);

    // The stick and the other bridge keep their volumes and labels, and the identified bridge
    // stays raw.
    ASSERT_EQ(volumes_of(s).size(), 1u);
    EXPECT_EQ(volumes_of(s)[0].label, "STICK");
    ASSERT_EQ(volumes_of(o).size(), 1u);
    EXPECT_EQ(volumes_of(o)[0].label, "OTHER");
    EXPECT_TRUE(volumes_of(n).empty());
}

// Runs four formatter threads at once, three on bridges and one on the CD-ROM, and counts the pass
// or fail each reports through send_qFormat_Disk_status.
TEST_F(FormatDiskTest, ThreadFormReportsEachDevice) {
    std::vector<std::shared_ptr<sim::Bridge>> bridges;
    std::vector<Dlist::DEVICE_INF> records;
    for (int i = 0; i < 3; ++i) {
        bridges.push_back(add_running_bridge());
        records.push_back(identified_record(disk(bus->disk_number(*bridges.back()))));
    }
    records.push_back(record_of(cdrom(0)));

    std::vector<std::unique_ptr<qFormat_Disk>> workers;
    std::atomic<int> passed{0};
    std::atomic<int> failed{0};
    // Each record's address is passed to setup, and records is not resized after this loop, so
    // those addresses stay valid while the threads run.
    for (Dlist::DEVICE_INF& record : records) {
        workers.push_back(std::make_unique<qFormat_Disk>());
        workers.back()->setup(&record, "GPT", "NTFS", "Line");
        QObject::connect(
            workers.back().get(), &qFormat_Disk::send_qFormat_Disk_status, workers.back().get(),
            [&](bool pass) { ++(pass ? passed : failed); }, Qt::DirectConnection);
    }
    for (auto& worker : workers)
        worker->start();
    for (auto& worker : workers)
        ASSERT_TRUE(worker->wait(60000));
    EXPECT_EQ(passed, 3);
    EXPECT_EQ(failed, 1);
    for (auto& bridge : bridges) {
        const auto v = volumes_of(bus->disk_number(*bridge));
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].file_system, "NTFS");
        EXPECT_EQ(v[0].label, "Line");
    }
}

} // namespace
} // namespace job_test
