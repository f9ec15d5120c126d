// The disk-side steps in whole jobs on virtual bridges: the CD-ROM image and its size check,
// the shadow MBR sent in chunks, the preload copy onto the volume, and the format step.

#include "job_run.h"

#include "sim/opal_drive.h"
#include "sim/opal_drive_state.h"

#include <QDir>
#include <QFile>

#include <filesystem>

namespace job_test {
namespace {

class JobDiskStepsTest : public JobRunTest {
protected:
    std::shared_ptr<sim::Bridge> add_bridge_with_volume() {
        auto chip = add_running_bridge(
            sim::DiskState{1ull << 30, "GPT", sim::Volume{"exFAT", "OLD", false}});
        const QString volume = dir.filePath("volume");
        QDir().mkpath(volume);
        chip->set_volume_dir(volume.toStdString());
        return chip;
    }

    QString write_bytes(const QString& name, qint64 size) {
        QByteArray bytes(static_cast<int>(size), '\0');
        for (qint64 i = 0; i < size; ++i)
            bytes[static_cast<int>(i)] = static_cast<char>(i * 7 + 3);
        return write_text(name, bytes);
    }

    void only_step(std::uint32_t step) {
        data.settings.MenuUpdate = menu_update::kParallel | step;
        data.settings.MenuPG = 0;
    }
};

TEST_F(JobDiskStepsTest, CdromImageUpToTheFlashSize) {
    struct Case {
        qint64 extra;
        bool pass;
    };
    for (const Case c : {Case{0, true}, Case{1, false}}) {
        SCOPED_TRACE(c.extra);
        auto chip = add_running_bridge();
        only_step(menu_update::kStepBurnCdrom);
        data.pg.cdrom_cfg_present = 1;
        data.pg.cdrom_cfg = {1, 0x00, 0x00, 0x00, 0x8C}; // the start of the flash window
        data.settings.IsoSel = write_bytes("cd.iso", qint64{chip->flash_size()} + c.extra);
        outcome.clear();
        run_job();
        ASSERT_TRUE(finished);
        const DeviceOutcome& o = outcome[path_of(*chip)];
        EXPECT_EQ(o.pass, c.pass) << o.reason.toStdString();
        if (c.pass) {
            EXPECT_EQ(o.progress, chip->flash_size());
            QFile iso(data.settings.IsoSel);
            ASSERT_TRUE(iso.open(QIODevice::ReadOnly));
            const QByteArray head = iso.read(4096);
            const std::vector<std::uint8_t> flash = chip->read_flash(0, 4096);
            EXPECT_TRUE(std::equal(flash.begin(), flash.end(), head.begin(),
                                   [](std::uint8_t a, char b) { return a == std::uint8_t(b); }));
        } else {
            EXPECT_EQ(o.reason, QString("Burn iso failed. (code: -1) (%1 flash size: 4096 kBytes.)")
                                    .arg(path_of(*chip)));
            EXPECT_EQ(o.progress, 0);
        }
        bus->unplug(*chip);
        bus->wait_idle();
    }
}

TEST_F(JobDiskStepsTest, CdromStepNeedsTheConfigurationItem) {
    auto chip = add_running_bridge();
    only_step(menu_update::kStepBurnCdrom);
    data.settings.IsoSel = write_bytes("cd.iso", 4096);
    run_job();
    ASSERT_TRUE(finished);
    EXPECT_EQ(outcome[path_of(*chip)].reason,
              "Burn iso failed. (code: -1) (Configure doesn't contain \"CDROM_CFG\" info.)");
}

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
    EXPECT_EQ(o.maximum, 4); // two folders, two files
    EXPECT_EQ(o.progress, 4);
    EXPECT_TRUE(QFileInfo(dir.filePath("volume/empty")).isDir());
    QFile readme(dir.filePath("volume/readme.txt"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    EXPECT_EQ(readme.readAll(), "new readme");
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("volume/docs/manual.txt")));
}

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

TEST_F(JobDiskStepsTest, MbrImageIsSentInOrderWithItsProgress) {
    auto chip = add_running_bridge(sim::DiskState{1ull << 30, "GPT", std::nullopt});
    chip->attach_opal_drive(sim::make_opal_drive(sim::OpalPreset::Factory));
    only_step(menu_update::kStepWriteMbr);
    constexpr qint64 kImageSize = 300 * 1024 + 17;
    data.settings.ImgSel = write_bytes("mbr.img", kImageSize);
    run_job();

    ASSERT_TRUE(finished);
    const DeviceOutcome& o = outcome[path_of(*chip)];
    EXPECT_TRUE(o.pass) << o.reason.toStdString();
    EXPECT_EQ(o.maximum, kImageSize);
    EXPECT_EQ(o.progress, kImageSize);
    EXPECT_FALSE(chip->hw_dma_enabled());
}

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

TEST_F(JobDiskStepsTest, MbrImageIsCheckedBeforeTheDriveIsTouched) {
    for (const char* image : {"missing.img", "folder.img", "empty.img"}) {
        SCOPED_TRACE(image);
        auto chip = add_bridge_with_volume();
        auto drive = sim::make_opal_drive(sim::OpalPreset::Factory);
        const sim::OpalDrive* opal = drive.get();
        chip->attach_opal_drive(std::move(drive));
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
    EXPECT_EQ(o.progress, 1);
    ASSERT_TRUE(chip->disk().volume.has_value());
    EXPECT_EQ(chip->disk().volume->file_system, "NTFS");
    EXPECT_EQ(chip->disk().volume->label, "FRESH");
    EXPECT_EQ(chip->disk().partition_style, "MBR");
}

} // namespace
} // namespace job_test
