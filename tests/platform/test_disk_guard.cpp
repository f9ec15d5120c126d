// The Linux formatter's refusals and its proof of the device's identity, on scratch system
// views with a fake process runner: no real disk of this machine is ever looked at.

#include "fake_disk_tree.h"
#include "fake_process_runner.h"
#include "platform/linux/disk_guard.h"
#include "platform/linux/disk_identity.h"
#include "platform/linux/linux_disk_formatter.h"
#include "platform/linux/linux_volume_service.h"
#include "platform/linux/mount_claims.h"
#include "platform/stop.h"
#include "platform/usb_tree.h"
#include "platform/volume_tree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace platform;
using namespace platform::linux_backend;
using platform_tests::FakeDiskTree;
using platform_tests::FakeProcessRunner;

namespace {

// This is the diskseq given to the bridge's disk sdb. The formatter fixture's identity records the
// same value, so the identity proof passes until a test changes one side.
constexpr std::uint64_t kBridgeDiskseq = 7;
// Empty output with exit status 2 is what blkid returns when it finds nothing to report.
const ProcessResult kNothingFound = FakeProcessRunner::output("", 2);

// Gives every listed device a "nothing found" probe answer. Without an entry the fake runner fails
// the command, which the guard reports as an unprobeable device (see the last scripted case
// below).
void no_signatures(FakeProcessRunner& runner, const SystemPaths& paths,
                   const std::vector<std::string>& devices) {
    for (const std::string& d : devices)
        runner.answers["blkid -p -o export " + paths.dev + "/" + d] = kNothingFound;
}

// A line counts only when it starts with the program name and a blank, so "mount" matches neither
// "umount ..." nor "mountpoint ...".
bool ran(const FakeProcessRunner& runner, const std::string& program) {
    return std::any_of(runner.commands.begin(), runner.commands.end(), [&](const std::string& c) {
        return c.compare(0, program.size() + 1, program + " ") == 0;
    });
}

// These are the tools that write the disk or change its mounts. A refusal is proven early when
// none of them appears in the recorded commands.
bool destructive_tool_ran(const FakeProcessRunner& runner) {
    return ran(runner, "sfdisk") || ran(runner, "partx") || ran(runner, "mkfs.exfat") ||
           ran(runner, "mount") || ran(runner, "umount");
}

} // namespace

TEST(DiskGuard, RefusesEveryDiskSomethingMayUseAndNamesTheRule) {
    struct Case {
        const char* what;
        std::function<void(FakeDiskTree&, FakeProcessRunner&, const SystemPaths&)> setup;
        std::string reason; // empty: accepted
    };
    // Builds a setup that lists block (the partition sdb1 unless given) as mounted at point in the
    // fake mount table.
    auto mounted_at = [](const std::string& point, const std::string& block = "sdb1") {
        return [point, block](FakeDiskTree& t, FakeProcessRunner&, const SystemPaths&) {
            t.add_mount(block, point);
        };
    };
    // Builds a setup that replaces sdb1's empty probe with blkid export output naming the type.
    // For example, "btrfs" yields "DEVNAME=<dev>/sdb1\nTYPE=btrfs\n".
    auto signature = [](const std::string& type) {
        return [type](FakeDiskTree&, FakeProcessRunner& r, const SystemPaths& p) {
            r.answers["blkid -p -o export " + p.dev + "/sdb1"] =
                FakeProcessRunner::output("DEVNAME=" + p.dev + "/sdb1\nTYPE=" + type + "\n");
        };
    };
    // The baseline case must pass. Each later case changes one thing and names the text the
    // refusal must contain.
    std::vector<Case> cases = {
        {"a bridge's USB disk, unmounted, no signature",
         [](FakeDiskTree&, FakeProcessRunner&, const SystemPaths&) {}, ""},
        {"mounted at /srv", mounted_at("/srv"), "sdb1 is mounted at /srv"},
        // An unpartitioned stick is as often mounted whole.
        {"the whole disk mounted", mounted_at("/media/stick", "sdb"),
         "sdb is mounted at /media/stick"},
        {"mounted at /var/lib/docker", mounted_at("/var/lib/docker"),
         "sdb1 is mounted at /var/lib/docker"},
        {"mounted at /boot/firmware", mounted_at("/boot/firmware"),
         "sdb1 is mounted at /boot/firmware"},
        {"mounted at /efi", mounted_at("/efi"), "sdb1 is mounted at /efi"},
        {"the running system's root", mounted_at("/"),
         "sdb holds the running system (sdb1 is mounted at /)"},
        {"ZFS pool member", signature("zfs_member"), "sdb1 carries a zfs_member signature"},
        {"btrfs of several devices", signature("btrfs"), "sdb1 carries a btrfs signature"},
        {"inactive LVM member", signature("LVM2_member"), "sdb1 carries a LVM2_member signature"},
        {"inactive RAID member", signature("linux_raid_member"),
         "sdb1 carries a linux_raid_member signature"},
        {"firmware RAID member", signature("isw_raid_member"),
         "sdb1 carries a isw_raid_member signature"},
        {"closed LUKS container", signature("crypto_LUKS"), "sdb1 carries a crypto_LUKS signature"},
        {"held by device mapper",
         [](FakeDiskTree& t, FakeProcessRunner&, const SystemPaths&) {
             // A holder entry under sdb1, as device mapper creates, is expected to be named in the
             // refusal.
             t.add_holder("sdb1", "dm-0");
         },
         "sdb1 is in use by dm-0"},
        {"a loop device on the disk",
         [](FakeDiskTree& t, FakeProcessRunner&, const SystemPaths& p) {
             t.add_loop("loop0", p.dev + "/sdb");
         },
         "sdb backs loop0"},
        {"a loop device on a partition",
         [](FakeDiskTree& t, FakeProcessRunner&, const SystemPaths&) {
             // The backing file is written as /dev/sdb1 rather than below the fake dev folder, and
             // is still expected to count as sdb1.
             t.add_loop("loop3", "/dev/sdb1");
         },
         "sdb1 backs loop3"},
        {"a FUSE file system that only names the partition",
         [](FakeDiskTree& t, FakeProcessRunner&, const SystemPaths& p) {
             // An sshfs mount whose source text merely names the partition is not a use of it, so
             // no refusal is expected.
             t.add_fuse_mount("fuse.sshfs", p.dev + "/sdb1", "/mnt/remote");
         },
         ""},
        {"ntfs-3g on the partition",
         [](FakeDiskTree& t, FakeProcessRunner&, const SystemPaths& p) {
             // fuseblk, unlike the sshfs case above, is expected to count as a mount of the block
             // device it names.
             t.add_fuse_mount("fuseblk", p.dev + "/sdb1", "/media/usb");
         },
         "sdb1 is mounted at /media/usb"},
        {"an unreadable mount table",
         [](FakeDiskTree&, FakeProcessRunner&, const SystemPaths& p) {
             // Without a mount table the guard must refuse rather than assume nothing is mounted.
             // The reason ends with the unreadable path.
             std::filesystem::remove(p.mountinfo);
         },
         "/mountinfo, so what uses sdb is unknown"},
        {"an unreadable list of swap areas",
         [](FakeDiskTree&, FakeProcessRunner&, const SystemPaths& p) {
             std::filesystem::remove(p.swaps);
         },
         "/swaps, so what uses sdb is unknown"},
        {"signatures cannot be probed",
         [](FakeDiskTree&, FakeProcessRunner& r, const SystemPaths& p) {
             // With no answer for the sdb1 probe, the fake runner fails to start blkid, and the
             // guard is expected to refuse instead of treating the disk as blank.
             r.answers.erase("blkid -p -o export " + p.dev + "/sdb1");
         },
         "cannot probe sdb1 for signatures"},
    };
    // Every signature of a device that belongs to a set or a cache, one by one.
    for (const char* type :
         {"LVM1_member", "LVM2_member", "linux_raid_member", "crypto_LUKS", "zfs_member", "btrfs",
          "bcache", "drbd", "ceph", "ddf_raid_member", "swap", "swsuspend", "mpath_member",
          "VMFS_volume_member", "ceph_bluestore", "stratis", "vdo", "DM_integrity", "BitLocker"})
        cases.push_back(
            {type, signature(type), std::string("sdb1 carries a ") + type + " signature"});
    // Plain file systems and partition tables are what a format replaces.
    for (const char* type : {"exfat", "vfat", "gpt"})
        cases.push_back({type, signature(type), ""});
    // Each case starts from a fresh tree and runner: a USB disk sdb on port 2-1 whose sdb and sdb1
    // probes find nothing. The case's setup then applies its one change.
    for (const Case& c : cases) {
        FakeDiskTree tree;
        tree.add_usb_disk("sdb", "2-1", kBridgeDiskseq, 1);
        const SystemPaths paths = tree.paths();
        FakeProcessRunner runner;
        no_signatures(runner, paths, {"sdb", "sdb1"});
        c.setup(tree, runner, paths);
        // An empty refusal means accepted. Otherwise the test checks only that the expected reason
        // is contained, so surrounding wording may vary.
        const std::string refusal = refusal_of_disk(paths, runner, "sdb", {});
        if (c.reason.empty())
            EXPECT_EQ(refusal, "") << c.what;
        else
            EXPECT_NE(refusal.find(c.reason), std::string::npos) << c.what << ": " << refusal;
    }
}

// Each half of the proof on its own: the USB device the disk hangs below, and the kernel's
// diskseq. Either differing, or missing on one side only, is another device.
TEST(DiskIdentity, EachSideAloneTellsAnotherDevice) {
    struct Case {
        const char* what;
        const char* port;     // where sdb hangs now
        std::uint64_t now;    // its diskseq now; 0: the kernel gives none
        std::uint64_t before; // the diskseq when identified; 0: none then
        const char* says;     // nullptr: the same device
    };
    const Case cases[] = {
        {"the same disk", "2-1", 7, 7, nullptr},
        {"the same disk, no diskseq either time", "2-1", 0, 0, nullptr},
        // Port 2-10 starts with the name of port 2-1.
        {"another port, same diskseq", "2-10", 7, 7, "is not below"},
        {"same port, another diskseq", "2-1", 8, 7, "has diskseq 8, not 7"},
        {"same port, the diskseq gone", "2-1", 0, 7, "has diskseq none, not 7"},
        {"same port, a diskseq where there was none", "2-1", 9, 0, "has diskseq 9, not 0"},
    };
    for (const Case& c : cases) {
        FakeDiskTree tree;
        // The identified bridge's USB device stays, with another disk of its own.
        DeviceIdentity identity;
        identity.track_id = 0x55;
        identity.usb_instance_id = tree.add_usb_disk("sdc", "2-1", 3, 1);
        identity.disk_sequence = c.before;
        tree.add_usb_disk("sdb", c.port, c.now, 1);
        // An empty result means the same device. For example, now 8 and before 7 must produce text
        // containing "has diskseq 8, not 7".
        const std::string mismatch = identity_mismatch(tree.paths(), "sdb", identity);
        if (c.says == nullptr)
            EXPECT_EQ(mismatch, "") << c.what;
        else
            EXPECT_NE(mismatch.find(c.says), std::string::npos) << c.what << ": " << mismatch;
    }
}

// The bus check comes before any signature probe. No command is recorded, so a SATA disk is
// refused without running blkid.
TEST(DiskGuard, RefusesAnInternalSataDisk) {
    FakeDiskTree tree;
    tree.add_sata_disk("sdb", 1);
    FakeProcessRunner runner;
    no_signatures(runner, tree.paths(), {"sdb", "sdb1"});
    EXPECT_EQ(refusal_of_disk(tree.paths(), runner, "sdb", {}), "sdb is not on USB");
    EXPECT_TRUE(runner.commands.empty());
}

namespace {

// Builds a ready formatter for sdb on port 2-1 whose request identity matches the disk. Every tool
// of a successful format is answered: the sfdisk wipe, the partx reread, mkfs.exfat labelled DATA,
// and an exFAT mount with nosuid,nodev,noexec below the fake mount base. Tests then change the
// tree, request or runner to cause a single refusal.
struct FormatterFixture {
    FakeDiskTree tree;
    // The formatter is handed this same pointer, so a test can read the commands the formatter
    // ran.
    std::shared_ptr<FakeProcessRunner> runner = std::make_shared<FakeProcessRunner>();
    SystemPaths paths;
    FormatRequest request{1, "gpt", "exFAT", "DATA", {}};
    std::unique_ptr<LinuxDiskFormatter> formatter;

    FormatterFixture() {
        request.device.ic_uuid = 0x1234abcd;
        request.device.track_id = 0x55;
        request.device.usb_instance_id = tree.add_usb_disk("sdb", "2-1", kBridgeDiskseq, 1);
        // The request's diskseq equals the one given to sdb, so the identity check passes by
        // default.
        request.device.disk_sequence = kBridgeDiskseq;
        paths = tree.paths();
        no_signatures(*runner, paths, {"sdb", "sdb1"});
        const std::string node = paths.dev + "/sdb";
        // The mount point is the mount base plus the partition name. The release and stale
        // clean-up tests build the same path.
        const std::string mount_point = tree.mount_base() + "/sdb1";
        runner->answers["sfdisk --wipe always --wipe-partitions always " + node] =
            FakeProcessRunner::output("");
        runner->answers["partx -u " + node] = FakeProcessRunner::output("");
        runner->answers["mkfs.exfat -L DATA " + paths.dev + "/sdb1"] =
            FakeProcessRunner::output("");
        runner->answers["mount -t exfat -o nosuid,nodev,noexec " + paths.dev + "/sdb1 " +
                        mount_point] = FakeProcessRunner::output("");
        FormatterSettings settings;
        settings.mount_base = tree.mount_base();
        formatter = std::make_unique<LinuxDiskFormatter>(paths, runner, settings);
    }
};

} // namespace

TEST(LinuxDiskFormatter, FormatsTheIdentifiedDiskWithSafeMountOptionsAndInUseChecksOn) {
    FormatterFixture f;
    // Success is judged by "100" appearing in the format output.
    const FormatOutcome outcome = f.formatter->format_block("sdb", f.request);
    EXPECT_NE(outcome.format_output.find("100"), std::string::npos) << outcome.format_output;
    EXPECT_TRUE(ran(*f.runner, "sfdisk"));
    EXPECT_TRUE(ran(*f.runner, "mount"));
    // No command may carry --no-reread, so the partition table is always reread.
    for (const std::string& c : f.runner->commands)
        EXPECT_EQ(c.find("--no-reread"), std::string::npos) << c;
}

TEST(LinuxDiskFormatter, ANameTakenByAnotherDeviceIsDeviceChangedAndUntouched) {
    struct Case {
        const char* what;
        std::function<void(FakeDiskTree&)> change;
        // This is the default expected text. The gone-disk case overrides it.
        const char* says = "device changed";
    };
    const Case cases[] = {
        {"a stick took the name on another port",
         [](FakeDiskTree& t) {
             t.remove_disk("sdb");
             t.add_usb_disk("sdb", "2-3", 9, 1);
         }},
        {"the same port shows a new disk",
         [](FakeDiskTree& t) {
             t.remove_disk("sdb");
             t.add_usb_disk("sdb", "2-1", 9, 1);
         }},
        {"the disk is gone", [](FakeDiskTree& t) { t.remove_disk("sdb"); }, "sdb is not a disk"},
    };
    for (const Case& c : cases) {
        FormatterFixture f;
        // The change comes after the fixture built the request, so the request still describes the
        // original disk on 2-1 with diskseq 7.
        c.change(f.tree);
        const FormatOutcome outcome = f.formatter->format_block("sdb", f.request);
        EXPECT_NE(outcome.format_output.find(c.says), std::string::npos)
            << c.what << ": " << outcome.format_output;
        // A refused format must show neither the success marker nor any run of a destructive tool.
        EXPECT_EQ(outcome.format_output.find("100"), std::string::npos) << c.what;
        EXPECT_FALSE(destructive_tool_ran(*f.runner)) << c.what;
    }
}

TEST(LinuxDiskFormatter, ADiskSwappedUnderTheFormatterStopsItBeforeTheNextTool) {
    FormatterFixture f;
    // The hook runs before sfdisk is answered and replaces sdb with a disk on port 2-3 with
    // diskseq 9. The formatter's next identity check, before partx, must then see the change.
    f.runner->before_answer = [&](const std::string& line) {
        if (line.compare(0, 7, "sfdisk ") == 0) {
            f.tree.remove_disk("sdb");
            f.tree.add_usb_disk("sdb", "2-3", 9, 1);
        }
    };
    const FormatOutcome outcome = f.formatter->format_block("sdb", f.request);
    EXPECT_NE(outcome.format_output.find("device changed"), std::string::npos)
        << outcome.format_output;
    EXPECT_FALSE(ran(*f.runner, "partx"));
    EXPECT_FALSE(ran(*f.runner, "mkfs.exfat"));
    EXPECT_FALSE(ran(*f.runner, "mount"));
}

TEST(LinuxDiskFormatter, AnUnknownIdentityIsNeverFormatted) {
    FormatterFixture f;
    f.request.device.track_id = 0; // the identity reads failed
    // With track_id 0, the formatter must say "device changed" and run no tool, even though port
    // and diskseq still match.
    const FormatOutcome outcome = f.formatter->format_block("sdb", f.request);
    EXPECT_NE(outcome.format_output.find("device changed"), std::string::npos);
    EXPECT_FALSE(destructive_tool_ran(*f.runner));
}

TEST(LinuxDiskFormatter, AMountBaseOthersCanChangeIsRefused) {
    FormatterFixture f;
    // Mode 0777 makes the mount base writable by any user. The formatter built on it must refuse
    // before any tool.
    ASSERT_EQ(::chmod(f.tree.mount_base().c_str(), 0777), 0);
    FormatterSettings settings;
    settings.mount_base = f.tree.mount_base();
    LinuxDiskFormatter formatter(f.paths, f.runner, settings);
    const FormatOutcome outcome = formatter.format_block("sdb", f.request);
    EXPECT_NE(outcome.format_output.find("can be changed by other users"), std::string::npos)
        << outcome.format_output;
    EXPECT_FALSE(destructive_tool_ran(*f.runner));
}

TEST(LinuxDiskFormatter, ReleaseSyncsAndUnmountsOnlyOurVolumesOfTheDisk) {
    FormatterFixture f;
    // A second USB disk, sdc, gives a mount under the mount base that belongs to another disk.
    f.tree.add_usb_disk("sdc", "2-2", 8, 1);
    const std::string ours = f.tree.mount_base() + "/sdb1";
    const std::string other_disk = f.tree.mount_base() + "/sdc1";
    ASSERT_TRUE(std::filesystem::create_directories(ours));
    f.tree.add_mount("sdb1", ours);
    f.tree.add_mount("sdb1", "/srv/operator"); // not ours: stays
    f.tree.add_mount("sdc1", other_disk);
    f.runner->answers["umount " + ours] = FakeProcessRunner::output("");
    f.runner->answers["umount " + other_disk] = FakeProcessRunner::output("");

    // Only sdb's mount below the mount base is unmounted, and its emptied folder is removed.
    EXPECT_EQ(f.formatter->release_block("sdb"), "");
    EXPECT_EQ(f.runner->commands, std::vector<std::string>{"umount " + ours});
    EXPECT_FALSE(std::filesystem::exists(ours)); // the empty mount point went too

    f.runner->commands.clear();
    // Exit status 32 with "busy" makes the unmount fail. The release must then name the mount
    // point in its problem text.
    f.runner->answers["umount " + ours] = FakeProcessRunner::output("busy", 32);
    EXPECT_NE(f.formatter->release_block("sdb").find("unmounting " + ours + " failed"),
              std::string::npos);

    // What a killed run left below the mount base, of any disk.
    f.runner->commands.clear();
    // Stale clean-up unmounts every mount below the mount base, whatever its disk. The expected
    // order, sdc1 before sdb1, is the reverse of the order the mounts were added. The
    // /srv/operator mount is left alone.
    f.formatter->release_stale();
    EXPECT_EQ(f.runner->commands,
              (std::vector<std::string>{"umount " + other_disk, "umount " + ours}));
}

// A start-up clean-up in one process must not take the volumes of a job running in another:
// only a mount whose claim nobody holds is stale. A claim is held by its process's lock, which
// the kernel drops when that process dies.
TEST(LinuxDiskFormatter, AStartLeavesTheVolumesOfAJobRunningInAnotherProcess) {
    FormatterFixture f;
    f.tree.add_usb_disk("sdc", "2-2", 8, 1);
    f.tree.add_usb_disk("sdd", "2-3", 9, 1);
    const std::string running = f.tree.mount_base() + "/sdb1";
    const std::string died = f.tree.mount_base() + "/sdc1";
    const std::string unclaimed = f.tree.mount_base() + "/sdd1";
    // Each mount is given its own folder and a successful umount answer, so only the claims decide
    // which of them are touched.
    for (const auto& [partition, point] :
         {std::pair{"sdb1", running}, std::pair{"sdc1", died}, std::pair{"sdd1", unclaimed}}) {
        ASSERT_TRUE(std::filesystem::create_directories(point));
        f.tree.add_mount(partition, point);
        f.runner->answers["umount " + point] = FakeProcessRunner::output("");
    }
    std::string error;
    MountClaims otherProcess; // its own open of the claim file: the lock conflicts as another
                              // process's would
    ASSERT_TRUE(otherProcess.claim(running, &error)) << error;
    {
        MountClaims deadProcess;
        ASSERT_TRUE(deadProcess.claim(died, &error)) << error;
    } // its descriptor closed without a release: the file stays, unlocked

    // The unclaimed mount and the dead job's mount are unmounted, in reverse of the order added.
    // The running job's mount is not.
    EXPECT_EQ(f.formatter->release_stale(), "");
    EXPECT_EQ(f.runner->commands,
              (std::vector<std::string>{"umount " + unclaimed, "umount " + died}));
    EXPECT_TRUE(std::filesystem::exists(running));
    EXPECT_TRUE(MountClaims::held(running));
    // The dead job's leftover claim file is removed along with its mount.
    EXPECT_FALSE(std::filesystem::exists(MountClaims::claim_file(died)));
    std::string refused;
    // A fresh claim here must fail while the other MountClaims still holds the lock, and the
    // refusal must say why.
    EXPECT_FALSE(MountClaims().claim(running, &refused));
    EXPECT_NE(refused.find("belongs to a job still running in another process"), std::string::npos)
        << refused;
}

TEST(LinuxDiskFormatter, AFormattedVolumeIsClaimedUntilItsRelease) {
    FormatterFixture f;
    const std::string point = f.tree.mount_base() + "/sdb1";
    const FormatOutcome outcome = f.formatter->format_block("sdb", f.request);
    ASSERT_NE(outcome.format_output.find("100"), std::string::npos) << outcome.format_output;
    // A successful format takes a claim on the new mount point.
    EXPECT_TRUE(MountClaims::held(point));
    f.tree.add_mount("sdb1", point);
    f.runner->answers["umount " + point] = FakeProcessRunner::output("");
    EXPECT_EQ(f.formatter->release_block("sdb"), "");
    // Releasing the block drops the claim and deletes its file.
    EXPECT_FALSE(MountClaims::held(point));
    EXPECT_FALSE(std::filesystem::exists(MountClaims::claim_file(point)));
}

// The preload's volume is proven as the format's disk is: the identified device's disk, and a
// mount point still the root of that volume's mount. Here the mount table names the folder, but
// the folder is a plain one of this machine, as after the volume went away.
TEST(LinuxVolumeOpen, OnlyTheMountedVolumeOfTheIdentifiedDiskIsOpened) {
    FormatterFixture f;
    const std::string point = f.tree.mount_base() + "/sdb1";
    ASSERT_TRUE(std::filesystem::create_directories(point));
    f.tree.add_mount("sdb1", point);
    LinuxVolumeService service(f.paths, f.runner);
    constexpr int kSdb = 2;
    platform::DeviceIdentity other = f.request.device;
    // An identity that differs only in diskseq (8 instead of 7) stands for another device.
    other.disk_sequence += 1;
    const struct {
        std::string mount_point;
        platform::DeviceIdentity device;
        const char* says;
    } cases[] = {
        {point + "/", f.request.device, "is not on the formatted volume"},
        {point, other, "device changed: sdb has diskseq"},
        {f.tree.mount_base() + "/sdb9", f.request.device, "is not a mounted volume of sdb"},
    };
    // Each case must fail with an error containing its text. The first case is the trailing-slash
    // spelling of the listed mount point. The second is a changed identity. The third is a folder
    // the mount table does not list.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(
            service.open_volume(c.mount_point, platform::kDeviceTypeDisk, kSdb, c.device, &error))
            << c.mount_point;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// The stop request stays set for the rest of the run, and the release comes after it: its unmount
// must not be killed with the job's tools.
TEST(LinuxDiskFormatter, ReleaseUnmountsAfterAStop) {
    FormatterFixture f;
    const std::string ours = f.tree.mount_base() + "/sdb1";
    ASSERT_TRUE(std::filesystem::create_directories(ours));
    f.tree.add_mount("sdb1", ours);
    f.runner->answers["umount " + ours] = FakeProcessRunner::output("");
    // The stop is set before the release and cleared right after it, so later tests run their
    // tools without it.
    platform::request_stop();
    const std::string problem = f.formatter->release_block("sdb");
    platform::clear_stop();
    EXPECT_EQ(problem, "");
    // The unmount still ran, and the empty mount point was removed despite the stop.
    EXPECT_EQ(f.runner->commands, std::vector<std::string>{"umount " + ours});
    EXPECT_FALSE(std::filesystem::exists(ours));
}

TEST(LinuxDiskFormatter, ItsOwnEarlierMountOfTheDeviceIsReleasedAnOperatorsIsNot) {
    FormatterFixture f;
    const std::string ours = f.tree.mount_base() + "/sdb1";
    f.tree.add_mount("sdb1", ours);
    f.runner->answers["umount " + ours] = FakeProcessRunner::output("");
    // The hook drops the mount from the fake table as its umount is answered, as a real unmount
    // would. The in-use check that follows then finds the partition free.
    f.runner->before_answer = [&](const std::string& line) {
        if (line == "umount " + ours)
            f.tree.remove_mount(ours);
    };
    const FormatOutcome outcome = f.formatter->format_block("sdb", f.request);
    // The formatter's own earlier mount is unmounted first, before any signature probe.
    EXPECT_EQ(f.runner->commands.front(), "umount " + ours);
    EXPECT_NE(outcome.format_output.find("100"), std::string::npos) << outcome.format_output;

    // A mount outside the mount base belongs to the operator. The format is refused and no unmount
    // is attempted.
    FormatterFixture g;
    g.tree.add_mount("sdb1", "/srv");
    const FormatOutcome refused = g.formatter->format_block("sdb", g.request);
    EXPECT_NE(refused.format_output.find("sdb1 is mounted at /srv"), std::string::npos);
    EXPECT_FALSE(ran(*g.runner, "umount"));
}
