// The file selectors' rules: which files of the fixed folders are offered for a chip, in which
// order, which one is chosen, and the list following the folder.

#include "file_fit.h"
#include "qdirfilter.h"
#include "qt_application.h"

#include "imagegen/image_builder.h"
#include "sptiupdate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QCoreApplication& qt_app() {
    return testing_support::qt_application<QCoreApplication>("test_dirfilter");
}

// A temporary folder as the working directory.
class DirFilterTest : public ::testing::Test {
protected:
    DirFilterTest() {
        qt_app();
        previous_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
    }
    ~DirFilterTest() override { QDir::setCurrent(previous_); }

    static void touch(const QString& path) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    static void write_image(const QString& path, const imagegen::FirmwareImageSpec& spec) {
        QDir().mkpath(QFileInfo(path).path());
        std::string error;
        ASSERT_TRUE(imagegen::write_image_file(path.toStdString(),
                                               imagegen::build_firmware_image(spec), &error))
            << error;
    }
    // A record of this chip (0: none identified) with a known flash size.
    static Dlist::DEVICE_INF record_of(int chipId, std::uint32_t flashBytes = 0xFFFFFFFF) {
        Dlist::DEVICE_INF record;
        IC chip;
        if (chipId)
            chip.from_chip_id(static_cast<std::uint16_t>(chipId));
        record.setUserData(Dlist::UDK_IC, chip);
        record.setUserData(Dlist::UDK_FLASH_ID, flashBytes);
        return record;
    }
    static QStringList names(const QFileInfoList& files) {
        QStringList list;
        for (const QFileInfo& file : files)
            list << file.fileName();
        return list;
    }

private:
    QTemporaryDir dir_;
    QString previous_;
};

TEST_F(DirFilterTest, ConfigurationFilesOfferedPerChip) {
    struct Case {
        int chipId; // 0: no device selected
        QStringList files;
        QStringList offered;
    };
    const Case cases[] = {
        // KVL4410: its default first, its other files in reverse, then files of no family.
        {1,
         {"KVL4410.cfg", "KVL4410_a.cfg", "KVL4410_b.cfg", "KM6680.cfg", "custom.cfg"},
         {"KVL4410.cfg", "KVL4410_b.cfg", "KVL4410_a.cfg", "custom.cfg"}},
        // KVL4410B-CG: the demo folder offers its own file only.
        {10,
         {"KM6680.cfg", "KVL4410.cfg", "KVL4410B_CG.cfg", "KVL4420.cfg", "line7.cfg"},
         {"KVL4410B_CG.cfg", "line7.cfg"}},
        // KVL4420: never the KVL4410B page.
        {18,
         {"KVL4410B_CG.cfg", "KVL4420.cfg", "x_KVL4420_old.cfg"},
         {"KVL4420.cfg", "x_KVL4420_old.cfg"}},
        // A family without its default file.
        {18, {"KVL4410B_CG.cfg"}, {}},
        // No device: every family's file, the generic default first.
        {0,
         {"KM6680.cfg", "KVL4410.cfg", "custom.cfg"},
         {"KVL4410.cfg", "KM6680.cfg", "custom.cfg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.join(' ').toStdString());
        QDir("configure").removeRecursively();
        for (const QString& name : c.files)
            touch("configure/" + name);
        Dlist::DEVICE_INF device = record_of(c.chipId);
        QDirFilter finder;
        QSignalSpy ready(&finder, &QDirFilter::filelist_ready);
        finder.search_files(c.chipId ? Dlist::DLIST_SEL{&device} : Dlist::DLIST_SEL{}, {FT_CFG});
        EXPECT_EQ(names(finder.found_files(FT_CFG)), c.offered);
        ASSERT_EQ(ready.count(), 1);
        EXPECT_EQ(ready[0][0].value<FileType>(), FT_CFG);
        EXPECT_EQ(ready[0][2].toInt(), 0);
    }
}

TEST_F(DirFilterTest, OtherFamilyConfigurationIsRecognised) {
    IC kvl4420;
    ASSERT_TRUE(kvl4420.from_chip_id(18));
    EXPECT_TRUE(file_fit::cfg_of_other_family("KVL4410B_CG.cfg", kvl4420));
    EXPECT_FALSE(file_fit::cfg_of_other_family("KVL4420.cfg", kvl4420));
    EXPECT_FALSE(file_fit::cfg_of_other_family("custom.cfg", kvl4420));
}

TEST_F(DirFilterTest, NormalImageMustEndWithinTheFlash) {
    imagegen::FirmwareImageSpec normal;
    normal.series = 3;
    write_image("fw_s03.bin", normal);
    imagegen::FirmwareImageSpec golden = normal;
    golden.golden = true;
    write_image("gdfw/gd_s03.bin", golden);
    imagegen::FirmwareImageSpec other = normal;
    other.series = 6;
    write_image("fw_s06.bin", other);
    touch("notes.bin");
    SptiUpdate update;
    const std::int32_t end = update.get_bin_flash_end("fw_s03.bin");
    ASSERT_GT(end, 0);

    for (const auto& [flash, offered] :
         {std::pair<std::uint32_t, QStringList>{static_cast<std::uint32_t>(end), {"fw_s03.bin"}},
          {static_cast<std::uint32_t>(end) - 1, {}}}) {
        Dlist::DEVICE_INF device = record_of(10, flash);
        QDirFilter finder;
        finder.search_files({&device}, {FT_BIN_NORMAL, FT_BIN_GOLDEN});
        EXPECT_EQ(names(finder.found_files(FT_BIN_NORMAL)), offered) << flash;
        // The golden image is judged by its header alone.
        EXPECT_EQ(names(finder.found_files(FT_BIN_GOLDEN)), QStringList{"gd_s03.bin"});
    }
}

TEST_F(DirFilterTest, RememberedChoiceIsSelectedAndSavedRelative) {
    touch("configure/custom.cfg");
    touch("configure/line7.cfg");
    touch("gdfw/a.bin");
    QDir().mkpath("preload/sub");
    QDir().mkpath("other");
    QDirFilter finder;
    finder.set_remembered_file(FT_CFG, "configure/line7.cfg");
    finder.set_remembered_file(FT_PRELOAD, "preload");
    finder.set_remembered_file(FT_ISO, "missing.iso"); // ignored: nothing there
    QSignalSpy ready(&finder, &QDirFilter::filelist_ready);
    finder.search_files({}, {FT_CFG, FT_PRELOAD, FT_ISO});
    EXPECT_EQ(finder.selected_file(FT_CFG).fileName(), "line7.cfg");
    EXPECT_EQ(ready[0][2].toInt(), 1);
    EXPECT_EQ(names(finder.found_files(FT_PRELOAD)),
              (QStringList{"configure", "gdfw", "other", "preload"}));
    EXPECT_EQ(finder.selected_file(FT_PRELOAD).fileName(), "preload");
    EXPECT_EQ(finder.current_choice_path(FT_CFG), "configure/line7.cfg");
    // A listed folder is kept as itself, not as its parent.
    EXPECT_EQ(finder.current_choice_path(FT_PRELOAD), "preload");
    EXPECT_TRUE(finder.current_choice_path(FT_ISO).isEmpty());

    // A choice from the folder dialog is absolute; it is kept relative to the working directory.
    finder.choose(FT_BIN_GOLDEN, QFileInfo(QDir::current().absoluteFilePath("gdfw/a.bin")));
    EXPECT_EQ(finder.current_choice_path(FT_BIN_GOLDEN), "gdfw/a.bin");
    EXPECT_EQ(finder.folder(FT_BIN_GOLDEN), QDir::current().absoluteFilePath("gdfw"));
}

TEST_F(DirFilterTest, DeletedFileListsItsFolderAgain) {
    touch("configure/a.cfg");
    touch("configure/b.cfg");
    QDirFilter finder;
    finder.search_files({}, {FT_CFG});
    ASSERT_EQ(finder.found_files(FT_CFG).size(), 2);
    EXPECT_TRUE(finder.watched_paths().contains(QDir::current().absoluteFilePath("configure")))
        << finder.watched_paths().join(" ").toStdString();

    QSignalSpy ready(&finder, &QDirFilter::filelist_ready);
    ASSERT_TRUE(QFile::remove("configure/a.cfg"));
    ASSERT_TRUE(ready.wait(30000));
    EXPECT_EQ(names(finder.found_files(FT_CFG)), QStringList{"b.cfg"});

    // While a job runs the folders are not followed.
    finder.on_fileWatcher_set_Enabled(false);
    ready.clear();
    touch("configure/c.cfg");
    EXPECT_FALSE(ready.wait(1000));
    EXPECT_EQ(names(finder.found_files(FT_CFG)), QStringList{"b.cfg"});
}

} // namespace
