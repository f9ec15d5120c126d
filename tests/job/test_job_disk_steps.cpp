// The disk-side steps in whole jobs on virtual bridges: the CD-ROM image and its size check,
// the shadow MBR sent in chunks, the preload copy onto the volume, and the format step.

#include "job_run.h"

#include "osk_cmd.h"
#include "platform/disk_formatter.h"
#include "platform/stop.h"
#include "sim/opal_drive.h"
#include "sim/opal_drive_state.h"
#include "sim/usb_disk.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <filesystem>
#include <functional>

#include <sys/stat.h>

namespace job_test {
namespace {

// Disk-step tests, each enabling one or two job steps, on bridges whose volume is a folder in the
// test's temporary directory.
class JobDiskStepsTest : public JobRunTest {
protected:
    // A running bridge with a 1 GiB GPT disk holding an exFAT volume labelled OLD; files the job
    // writes to the volume land in dir/volume, where the test reads them.
    std::shared_ptr<sim::Bridge> add_bridge_with_volume() {
        auto chip = add_running_bridge(
            sim::DiskState{1ull << 30, "GPT", sim::Volume{"exFAT", "OLD", false}});
        const QString volume = dir.filePath("volume");
        QDir().mkpath(volume);
        chip->set_volume_dir(volume.toStdString());
        return chip;
    }

    // Fills the file with (i*7 + 3) truncated to a byte (3, 10, 17, …), so a shifted or misplaced
    // copy does not compare equal.
    QString write_bytes(const QString& name, qint64 size) {
        QByteArray bytes(static_cast<int>(size), '\0');
        for (qint64 i = 0; i < size; ++i)
            bytes[static_cast<int>(i)] = static_cast<char>(i * 7 + 3);
        return write_text(name, bytes);
    }

    // Replaces the whole step mask and clears the PG menu, so the job runs only `step`.
    void only_step(std::uint32_t step) {
        data.settings.MenuUpdate = menu_update::kParallel | step;
        data.settings.MenuPG = 0;
    }
};

// An ISO exactly the flash size is burned; one byte more is refused before anything is written.
TEST_F(JobDiskStepsTest, CdromImageUpToTheFlashSize) {
    struct Case {
        qint64 extra;
        bool pass;
    };
    // Each case takes a fresh chip and unplugs it at the end, so the next run_job finds only the
    // new one.
    for (const Case c : {Case{0, true}, Case{1, false}}) {
        SCOPED_TRACE(c.extra);
        auto chip = add_running_bridge();
        only_step(menu_update::kStepBurnCdrom);
        data.pg.cdrom_cfg_present = 1;
        data.pg.cdrom_cfg = {1, 0x00, 0x00, 0x00, 0x8C}; // the start of the flash window
        // The case's extra byte is added to the chip's own flash size, e.g. 0 → fits exactly, 1 →
        // one byte over.
        data.settings.IsoSel = write_bytes("cd.iso", qint64{chip->flash_size()} + c.extra);
        outcome.clear();
        run_job();
        ASSERT_TRUE(finished);
        const DeviceOutcome& o = outcome[path_of(*chip)];
        EXPECT_EQ(o.pass, c.pass) << o.reason.toStdString();
        if (c.pass) {
            // Progress counts bytes written, so a full burn ends at the flash size.
            EXPECT_EQ(o.progress, chip->flash_size());
            QFile iso(data.settings.IsoSel);
            ASSERT_TRUE(iso.open(QIODevice::ReadOnly));
            const QByteArray head = iso.read(4096);
            // The start of flash must hold the start of the ISO byte for byte.
            const std::vector<std::uint8_t> flash = chip->read_flash(0, 4096);
            EXPECT_TRUE(std::equal(flash.begin(), flash.end(), head.begin(),
                                   [](std::uint8_t a, char b) { return a == std::uint8_t(b); }));
        } else {
            // The refusal names the device path and the flash size, and no progress was reported.
            EXPECT_EQ(o.reason, QString("Burn iso failed. (code: -1) (%1 flash size: 4096 kBytes.)")
                                    .arg(path_of(*chip)));
            EXPECT_EQ(o.progress, 0);
        }
        bus->unplug(*chip);
        // Waits until the removal is processed, so it is not mixed up with the next case's
        // enumeration.
        bus->wait_idle();
    }
}

// Without the CD-ROM item in the configuration the step fails even with an ISO selected.
TEST_F(JobDiskStepsTest, CdromStepNeedsTheConfigurationItem) {
    auto chip = add_running_bridge();
    only_step(menu_update::kStepBurnCdrom);
    data.settings.IsoSel = write_bytes("cd.iso", 4096);
    run_job();
    ASSERT_TRUE(finished);
    EXPECT_EQ(outcome[path_of(*chip)].reason,
              "Burn iso failed. (code: -1) (Configure doesn't contain \"CDROM_CFG\" info.)");
}

// The copy recreates the empty folder and overwrites an existing longer file completely: no tail
// of the old text may remain.
TEST_F(JobDiskStepsTest, PreloadCopiesTheTreeAndReplacesExistingFiles) {
    auto chip = add_bridge_with_volume();
    const QString preload = dir.filePath("preload");
    QDir().mkpath(preload + "/empty");
    QDir().mkpath(preload + "/docs");
    write_text("preload/readme.txt", "new readme");
    write_text("preload/docs/manual.txt", "manual");
    write_text("volume/readme.txt", "old readme that is longer");
    only_step(menu_update::kStepPreloadFiles);
    data.settings.PreloadSel = preload;
    run_job();

    ASSERT_TRUE(finished);
    const DeviceOutcome& o = outcome[path_of(*chip)];
    EXPECT_TRUE(o.pass) << o.reason.toStdString();
    // empty/, docs/, readme.txt and docs/manual.txt: each folder and each file is one unit of
    // progress.
    EXPECT_EQ(o.maximum, 4); // two folders, two files
    EXPECT_EQ(o.progress, 4);
    EXPECT_TRUE(QFileInfo(dir.filePath("volume/empty")).isDir());
    QFile readme(dir.filePath("volume/readme.txt"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    EXPECT_EQ(readme.readAll(), "new readme");
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("volume/docs/manual.txt")));
}

// Links on either side must never lead a write outside the volume, whether the job refuses the
// link or replaces it.
TEST_F(JobDiskStepsTest, PreloadLinksOnEitherSideWriteNothingOutsideTheVolume) {
    const QString outside = dir.filePath("outside");
    QDir().mkpath(outside);
    write_text("outside/secret.txt", "not for the volume");
    struct Case {
        const char* what;
        std::function<void(const QString& preload, const QString& volume)> arrange;
        const char* reason;
    };
    // The first three cases must fail with the given reason; the last, with an empty reason, must
    // pass.
    const Case cases[] = {
        {"a link to a file in the preload folder",
         [&](const QString& preload, const QString&) {
             QFile::link(outside + "/secret.txt", preload + "/secret.txt");
         },
         "is a link; links are not copied."},
        {"a link to a folder in the preload folder",
         [&](const QString& preload, const QString&) { QFile::link(outside, preload + "/all"); },
         "is a link; links are not copied."},
        {"a folder of the volume that is a link out of it",
         [&](const QString& preload, const QString& volume) {
             QDir().mkpath(preload + "/docs");
             // write_text takes a name relative to dir, hence the relative path of this case's
             // preload folder.
             write_text(QDir(dir.path()).relativeFilePath(preload) + "/docs/new.txt", "new");
             QFile::link(outside, volume + "/docs");
         },
         "is a link or not a folder; nothing is written through it"},
        {"a file of the volume that is a link out of it",
         [&](const QString& preload, const QString& volume) {
             write_text(QDir(dir.path()).relativeFilePath(preload) + "/secret.txt", "new");
             QFile::link(outside + "/secret.txt", volume + "/secret.txt");
         },
         ""},
    };
    // Numbers each case's own volume and preload folders, so no case sees files another left.
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        auto chip = add_bridge_with_volume();
        const QString volume = dir.filePath(QString("volume%1").arg(n));
        QDir().mkpath(volume);
        chip->set_volume_dir(volume.toStdString());
        const QString preload = dir.filePath(QString("preload%1").arg(n));
        QDir().mkpath(preload);
        // The links are made after the volume folder is set, so each case's arrangement is all the
        // job finds.
        c.arrange(preload, volume);
        only_step(menu_update::kStepPreloadFiles);
        data.settings.PreloadSel = preload;
        outcome.clear();
        run_job();
        ASSERT_TRUE(finished) << c.what;
        const DeviceOutcome& o = outcome[path_of(*chip)];
        // An empty reason marks the case expected to pass.
        if (*c.reason) {
            EXPECT_FALSE(o.pass) << c.what;
            EXPECT_TRUE(o.reason.contains(c.reason)) << c.what << ": " << o.reason.toStdString();
        } else {
            // The link on the volume is replaced by the file; its target stays as it was.
            EXPECT_TRUE(o.pass) << c.what << ": " << o.reason.toStdString();
            EXPECT_FALSE(QFileInfo(volume + "/secret.txt").isSymLink()) << c.what;
        }
        // After every case the outside file is unchanged and the outside folder holds nothing new.
        QFile secret(outside + "/secret.txt");
        ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
        EXPECT_EQ(secret.readAll(), "not for the volume") << c.what;
        EXPECT_EQ(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                  QStringList{"secret.txt"})
            << c.what;
        bus->unplug(*chip);
        bus->wait_idle();
    }
}

// A FIFO is refused by name, so the copy never opens it.
TEST_F(JobDiskStepsTest, PreloadRefusesDevicesAndPipesByName) {
    auto chip = add_bridge_with_volume();
    const QString preload = dir.filePath("preload");
    QDir().mkpath(preload);
    write_text("preload/a.txt", "a");
    const QString fifo = preload + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    only_step(menu_update::kStepPreloadFiles);
    data.settings.PreloadSel = preload;
    run_job();
    ASSERT_TRUE(finished);
    const DeviceOutcome& o = outcome[path_of(*chip)];
    EXPECT_FALSE(o.pass);
    EXPECT_TRUE(o.reason.contains(fifo + " is not a file or folder")) << o.reason.toStdString();
}

// The sim's formatter, with the release the Linux backend does (sync and unmount) recorded.
class ReleaseRecorder : public platform::DiskFormatter {
public:
    // Wraps the formatter that the simulated services provide.
    explicit ReleaseRecorder(std::shared_ptr<platform::DiskFormatter> inner)
        : inner_(std::move(inner)) {}
    // Formatting goes through unchanged; only releases are intercepted.
    platform::FormatOutcome format(const platform::FormatRequest& request) override {
        return inner_->format(request);
    }
    // Records the disk number and returns `answer` as the release result; the tests use an empty
    // answer where the job must pass and failure text where it must not.
    std::string release(int disk_number) override {
        released.push_back(disk_number);
        return answer;
    }
    std::vector<int> released;
    std::string answer;

private:
    std::shared_ptr<platform::DiskFormatter> inner_;
};

// Installs the recorder in place of the services' formatter, so every release a job makes is seen.
class JobReleaseTest : public JobDiskStepsTest {
protected:
    JobReleaseTest() {
        virtual_bus.reinstall([this](platform::Services& services) {
            recorder = std::make_shared<ReleaseRecorder>(services.formatter);
            services.formatter = recorder;
        });
    }
    // A stop requested by a test would otherwise stay set for the tests after it.
    ~JobReleaseTest() override { platform::clear_stop(); }
    std::shared_ptr<ReleaseRecorder> recorder;
};

// A first run whose release succeeds passes and releases the chip's disk once; a second run whose
// release reports failure fails with that text in its reason.
TEST_F(JobReleaseTest, PreloadPassesOnlyAfterTheVolumeWasReleased) {
    auto chip = add_bridge_with_volume();
    const QString preload = dir.filePath("preload");
    QDir().mkpath(preload);
    write_text("preload/a.txt", "a");
    only_step(menu_update::kStepPreloadFiles);
    data.settings.PreloadSel = preload;
    run_job();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(outcome[path_of(*chip)].pass) << outcome[path_of(*chip)].reason.toStdString();
    EXPECT_EQ(recorder->released, std::vector<int>{bus->disk_number(*chip)});

    // A failure text as an unmount would give it; the test expects it to reach the device's
    // reason.
    recorder->answer = "unmounting /media/kvlmp/sdb1 failed (exit status 32).\n";
    outcome.clear();
    run_job();
    const DeviceOutcome& o = outcome[path_of(*chip)];
    EXPECT_FALSE(o.pass);
    EXPECT_TRUE(o.reason.startsWith("Release volume failed.")) << o.reason.toStdString();
    EXPECT_TRUE(o.reason.contains("exit status 32")) << o.reason.toStdString();
}

// The formatter mounts the new volume to check it; a passing format-only job releases it too, so
// the enclosure can be unplugged at once.
TEST_F(JobReleaseTest, AFormatOnlyJobReleasesTheVolumeWhenItPasses) {
    // The format is the only step, yet the job still releases the disk once.
    auto chip = add_bridge_with_volume();
    only_step(menu_update::kStepDiskFormat);
    run_job();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(outcome[path_of(*chip)].pass) << outcome[path_of(*chip)].reason.toStdString();
    EXPECT_EQ(recorder->released, std::vector<int>{bus->disk_number(*chip)});
}

// A stop requested before the run: the job ends before formatting or copying, yet still releases
// the volume.
TEST_F(JobReleaseTest, AStopEndsTheJobBetweenStepsAndReleasesTheVolume) {
    auto chip = add_bridge_with_volume();
    only_step(menu_update::kStepDiskFormat | menu_update::kStepPreloadFiles);
    const QString preload = dir.filePath("preload");
    QDir().mkpath(preload);
    write_text("preload/a.txt", "a");
    data.settings.PreloadSel = preload;
    platform::request_stop(); // as the signal handler of kvlmp does
    run_job();
    ASSERT_TRUE(finished);
    const DeviceOutcome& o = outcome[path_of(*chip)];
    EXPECT_FALSE(o.pass);
    EXPECT_EQ(o.reason, "Stopped.");
    // The label would change had the format step run.
    EXPECT_EQ(chip->disk().volume->label, "OLD"); // never formatted
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("volume/a.txt")));
    EXPECT_EQ(recorder->released, std::vector<int>{bus->disk_number(*chip)});
}

// The volumes as the simulation shows them; the preload step's look-up of its volume is where
// the stop arrives, as a SIGTERM would in the middle of the step.
class StopWhenTheVolumeIsLookedUp : public platform::VolumeService {
public:
    // Wraps the volume service the simulated services provide.
    explicit StopWhenTheVolumeIsLookedUp(std::shared_ptr<platform::VolumeService> inner)
        : inner_(std::move(inner)) {}
    // The first look-up after arming requests the stop, then answers as the wrapped service would.
    std::vector<platform::VolumeInfo> volumes(int device_type, int device_number) override {
        // Atomic because the test thread sets it while worker threads may read it.
        if (armed)
            platform::request_stop();
        return inner_->volumes(device_type, device_number);
    }
    std::atomic<bool> armed{false};

private:
    std::shared_ptr<platform::VolumeService> inner_;
};

TEST_F(JobReleaseTest, AStopDuringThePreloadCopiesNothingMoreAndReleasesTheVolume) {
    auto chip = add_bridge_with_volume();
    std::shared_ptr<StopWhenTheVolumeIsLookedUp> volumes;
    // A reinstall builds fresh services, so the recorder must be put back as the formatter too, or
    // releases would go unrecorded.
    virtual_bus.reinstall([&](platform::Services& services) {
        services.formatter = recorder;
        volumes = std::make_shared<StopWhenTheVolumeIsLookedUp>(services.volumes);
        services.volumes = volumes;
    });
    only_step(menu_update::kStepPreloadFiles);
    const QString preload = dir.filePath("preload");
    QDir().mkpath(preload + "/docs");
    write_text("preload/a.txt", "a");
    write_text("preload/docs/b.txt", "b");
    data.settings.PreloadSel = preload;
    // Armed only after installation, so only the job's own look-ups trigger the stop.
    volumes->armed = true;
    run_job();
    ASSERT_TRUE(finished);
    const DeviceOutcome& o = outcome[path_of(*chip)];
    EXPECT_FALSE(o.pass);
    EXPECT_TRUE(o.reason.contains("Stopped.")) << o.reason.toStdString();
    // Neither a.txt nor docs/ was copied: the stop came before the first copy.
    EXPECT_EQ(QDir(dir.filePath("volume")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{});
    EXPECT_EQ(recorder->released, std::vector<int>{bus->disk_number(*chip)});
}

// The bridge has a disk but no volume, so the preload step has nowhere to write.
TEST_F(JobDiskStepsTest, PreloadWithoutAVolumeFails) {
    auto chip = add_running_bridge();
    QDir().mkpath(dir.filePath("preload"));
    write_text("preload/file.txt", "data");
    only_step(menu_update::kStepPreloadFiles);
    data.settings.PreloadSel = dir.filePath("preload");
    run_job();
    ASSERT_TRUE(finished);
    EXPECT_EQ(outcome[path_of(*chip)].reason,
              "Write preload files failed. (code: -1) (n/a/ does not exists.)");
}

// An image of 300 KiB + 17 bytes, so the last chunk is a partial one; progress must still reach
// the exact size.
TEST_F(JobDiskStepsTest, MbrImageIsSentInOrderWithItsProgress) {
    auto chip = add_running_bridge(sim::DiskState{1ull << 30, "GPT", std::nullopt});
    chip->attach_opal_drive(sim::make_opal_drive(sim::OpalPreset::Factory));
    only_step(menu_update::kStepWriteMbr);
    constexpr qint64 kImageSize = qint64{300} * 1024 + 17;
    data.settings.ImgSel = write_bytes("mbr.img", kImageSize);
    run_job();

    ASSERT_TRUE(finished);
    const DeviceOutcome& o = outcome[path_of(*chip)];
    EXPECT_TRUE(o.pass) << o.reason.toStdString();
    EXPECT_EQ(o.maximum, kImageSize);
    EXPECT_EQ(o.progress, kImageSize);
    // The test expects hardware DMA to be off after the step has run.
    EXPECT_FALSE(chip->hw_dma_enabled());
}

// A drive without Opal fails the MBR step and logs why.
TEST_F(JobDiskStepsTest, MbrStepOnADriveWithoutOpalFails) {
    auto chip = add_running_bridge(sim::DiskState{1ull << 30, "GPT", std::nullopt});
    chip->attach_opal_drive(sim::make_opal_drive(sim::OpalPreset::NoOpal));
    only_step(menu_update::kStepWriteMbr);
    data.settings.ImgSel = write_bytes("mbr.img", 4096);
    run_job();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(log.contains("Disk not support opal or mbr is not enabled."));
    EXPECT_TRUE(outcome[path_of(*chip)].reason.startsWith("Write mbr failed. (code: -1)"));
}

// A missing file, a folder and an empty file are each refused before any Opal command: the drive
// keeps its factory state and DMA stays on.
TEST_F(JobDiskStepsTest, MbrImageIsCheckedBeforeTheDriveIsTouched) {
    for (const char* image : {"missing.img", "folder.img", "empty.img"}) {
        SCOPED_TRACE(image);
        auto chip = add_bridge_with_volume();
        auto drive = sim::make_opal_drive(sim::OpalPreset::Factory);
        const sim::OpalDrive* opal = drive.get();
        chip->attach_opal_drive(std::move(drive));
        // Creating an existing folder again succeeds, so repeating this each iteration is
        // harmless.
        QDir(dir.path()).mkpath("folder.img");
        write_bytes("empty.img", 0);
        // With the format step there is work to do even when the image has no size.
        only_step(menu_update::kStepDiskFormat | menu_update::kStepWriteMbr);
        data.settings.ImgSel = dir.filePath(image);
        outcome.clear();
        run_job();
        ASSERT_TRUE(finished);
        EXPECT_TRUE(outcome[path_of(*chip)].reason.startsWith("Write mbr failed. (code: -1)"))
            << outcome[path_of(*chip)].reason.toStdString();
        const sim::OpalDriveStatus status = sim::opal_drive_status(*opal);
        EXPECT_TRUE(status.sid_pin_is_msid); // nobody took ownership
        EXPECT_FALSE(status.locking_sp_active);
        EXPECT_FALSE(status.mbr_write_session_open);
        EXPECT_TRUE(chip->hw_dma_enabled());
        bus->unplug(*chip);
        bus->wait_idle();
    }
}

// The format step gives the partition style, file system and label chosen in the settings;
// progress counts one unit.
TEST_F(JobDiskStepsTest, FormatStepGivesANewVolume) {
    auto chip = add_bridge_with_volume();
    only_step(menu_update::kStepDiskFormat);
    data.settings.DiskPartition = "MBR";
    data.settings.DiskFormat = "NTFS";
    data.settings.DiskVolLabel = "FRESH";
    run_job();

    ASSERT_TRUE(finished);
    const DeviceOutcome& o = outcome[path_of(*chip)];
    EXPECT_TRUE(o.pass) << o.reason.toStdString();
    // The whole format counts as a single unit of progress.
    EXPECT_EQ(o.progress, 1);
    ASSERT_TRUE(chip->disk().volume.has_value());
    EXPECT_EQ(chip->disk().volume->file_system, "NTFS");
    EXPECT_EQ(chip->disk().volume->label, "FRESH");
    EXPECT_EQ(chip->disk().partition_style, "MBR");
}

// A device whose identity was not read is listed, but the format step refuses it and its volume
// keeps its label.
TEST_F(JobDiskStepsTest, ADeviceWhoseIdentityWasNotReadTakesPartInNoDiskStep) {
    auto chip = add_bridge_with_volume();
    // The IC uuid read fails while the device is identified: it is listed without identity.
    chip->faults().add(
        sim::Fault::system_error_on(sim::FaultMatch::vendor(OSK_OP_READ, OSK_CMD_IC_UUID),
                                    platform::error::kIoDevice, sim::kAlways));
    only_step(menu_update::kStepDiskFormat);
    run_job();
    ASSERT_TRUE(finished);
    ASSERT_EQ(found, 1);
    const DeviceOutcome& o = outcome[path_of(*chip)];
    EXPECT_FALSE(o.pass);
    EXPECT_TRUE(o.reason.contains("Device identity unknown")) << o.reason.toStdString();
    ASSERT_TRUE(chip->disk().volume.has_value());
    EXPECT_EQ(chip->disk().volume->label, "OLD");
}

// The found record is made to point at a USB stick; the job must notice the change, report against
// the stick's path, and leave the stick's volume alone.
TEST_F(JobDiskStepsTest, ARecordPointingAtAnotherDeviceIsDeviceChangedAndTheOtherIsUntouched) {
    // The record followed a stranger's arrival: its path names a stick that took the bridge's
    // place. Just before the step the job reads the identity again over that path.
    auto chip = add_running_bridge();
    sim::UsbDiskConfig stick_config;
    stick_config.revision = "1.00";
    stick_config.disk = {256ull << 20, "MBR", sim::Volume{"FAT32", "STICK", false}};
    auto stick = bus->add_usb_disk(bus->root_hub(), 6, stick_config);
    const std::string stick_path = disk(bus->disk_number(*stick));
    after_enumeration = [&](Dlist::list& devices) {
        ASSERT_EQ(devices.size(), 1u);
        devices[0].setUserData(Dlist::UDK_PATH, stick_path);
    };
    only_step(menu_update::kStepBurnCdrom);
    data.settings.IsoSel = write_bytes("cd.iso", 4096);
    run_job();
    ASSERT_TRUE(finished);
    // The result is keyed by the path the record now holds, which is the stick's.
    const DeviceOutcome& o = outcome[QString::fromStdString(stick_path)];
    EXPECT_FALSE(o.pass);
    EXPECT_TRUE(o.reason.startsWith("Device changed")) << o.reason.toStdString();
    ASSERT_TRUE(stick->disk().volume.has_value());
    EXPECT_EQ(stick->disk().volume->label, "STICK");
    EXPECT_EQ(o.progress, 0);
}

// The record names another bridge that shares one of its two identity values: that is not the
// identified device, whichever value it shares. Sharing both is being it.
TEST_F(JobDiskStepsTest, ABridgeSharingOnlyOneIdentityValueIsDeviceChanged) {
    // The two identity values are the track id and the IC uuid; each case copies one or both of
    // them from the other bridge.
    enum class Shares { TrackId, IcUuid, Both };
    const struct {
        Shares shares;
        const char* what;
    } cases[] = {{Shares::TrackId, "track id only"},
                 {Shares::IcUuid, "IC uuid only"},
                 {Shares::Both, "both"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto identified = add_running_bridge();
        auto other = add_running_bridge();
        const std::string otherPath = disk(bus->disk_number(*other));
        // The only record left is the identified bridge's record with its path pointing at `other`
        // and the chosen values taken from `other`.
        after_enumeration = [&](Dlist::list& devices) {
            Dlist::DEVICE_INF* record =
                devices.find(Dlist::UDK_PATH, disk(bus->disk_number(*identified)));
            ASSERT_NE(record, nullptr);
            Dlist::DEVICE_INF pointed(*record);
            pointed.setUserData(Dlist::UDK_PATH, otherPath);
            if (c.shares != Shares::IcUuid)
                pointed.setUserData(Dlist::UDK_TRACK_ID, other->track_id());
            if (c.shares != Shares::TrackId)
                pointed.setUserData(Dlist::UDK_IC_UUID, other->ic_uuid());
            devices.clear();
            devices.push_back(pointed);
        };
        only_step(menu_update::kStepBurnCdrom);
        data.pg.cdrom_cfg_present = 1;
        data.pg.cdrom_cfg = {1, 0x00, 0x00, 0x0E, 0x8C};
        data.settings.IsoSel = write_bytes("cd.iso", 4096);
        // A snapshot of `other`'s flash at 0xE0000, compared after the job to see whether anything
        // was written there.
        const auto before = other->read_flash(0xE0000, 4096);
        outcome.clear();
        run_job();
        ASSERT_TRUE(finished);
        const DeviceOutcome& o = outcome[QString::fromStdString(otherPath)];
        // Sharing both values counts as the same device: the burn passes and changes that flash
        // area.
        if (c.shares == Shares::Both) {
            EXPECT_TRUE(o.pass) << o.reason.toStdString();
            EXPECT_NE(other->read_flash(0xE0000, 4096), before);
        } else {
            EXPECT_FALSE(o.pass);
            EXPECT_TRUE(o.reason.startsWith("Device changed")) << o.reason.toStdString();
            EXPECT_EQ(other->read_flash(0xE0000, 4096), before);
        }
        // Both bridges are removed so the next case enumerates only its own pair.
        bus->unplug(*identified);
        bus->unplug(*other);
        bus->wait_idle();
    }
}

} // namespace
} // namespace job_test
