/*
 * Checks QToolSettings against an INI file in a fresh temporary folder. Constructing it on a new
 * file, or on one whose TsVerion is missing, not a number or older, writes the defaults and drops
 * every other group. A current file is left alone until load() reads it. load() and save() are
 * separate calls around the shared record(), so each test edits record() between them and then
 * checks the file as raw bytes, as trimmed lines or through QSettings. Further cases cover the key
 * table, round trips of awkward strings, keeping foreign groups on save, failed saves, naming the
 * file after the executable, and a backup kept beside a reset file in a non-ASCII folder.
 */
#include "file_size_limit.h"
#include "qtoolsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextCodec>

#include <gtest/gtest.h>

namespace {

// Every test gets its own QTemporaryDir, so the path from ini() starts out missing and is removed
// with the folder when the test ends.
class ToolSettingsTest : public ::testing::Test {
protected:
    // Without a usable temporary folder every helper would point at an invalid path, so the test
    // stops here.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString ini() const { return dir.filePath(QStringLiteral("kvlmptool.ini")); }

    // Raw bytes let a test look for text that must be absent, such as a key name. A file that
    // cannot be opened records a failure and yields an empty array.
    QByteArray ini_bytes() const {
        QFile f(ini());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    // Trimming also drops any carriage return, and removing empty strings drops blank lines. Tests
    // can then compare entries without regard to line endings or spacing between groups.
    QStringList ini_lines() const {
        QStringList lines = QString::fromLatin1(ini_bytes()).split(QLatin1Char('\n'));
        for (QString& line : lines)
            line = line.trimmed();
        lines.removeAll(QString());
        return lines;
    }

    // Truncate makes the given text the whole file, so a longer file left by an earlier loop case
    // cannot leak old keys into the next one.
    void write_ini(const QByteArray& text) const {
        QFile f(ini());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }

    QTemporaryDir dir;
};

// A missing file is created at construction with seventeen lines: the group header and sixteen
// keys. DeviceSel is the one entry of the key table left out.
TEST_F(ToolSettingsTest, NewFileHoldsTheDefaultsAndNoDeviceSelection) {
    QToolSettings settings(ini());
    EXPECT_EQ(settings.record(), ToolSettingsRecord::defaults());

    const QStringList lines = ini_lines();
    // The numbers are the default words in decimal: 1283 is 0x503, 262400 is 0x40100 and 14 is
    // 0xE, as the next test states in hex.
    const QStringList expected = {
        "[General]",          "TsVerion=2",      "MenuUpdate=1283",   "MenuPG=262400",
        "MenuView=14",        "MenuDump=0",      "MenuOthers=0",      "CfgSel=",
        "FwFlashBinSel=",     "FwGoldenBinSel=", "IsoSel=",           "ImgSel=",
        "PreloadSel=",        "LedSel=",         "DiskPartition=GPT", "DiskFormat=exFAT",
        "DiskVolLabel=My USB"};
    for (const QString& line : expected)
        EXPECT_TRUE(lines.contains(line)) << line.toStdString();
    // Containment alone would pass with extra keys, so the count check rejects any line not
    // listed. On failure it prints the joined lines that were written.
    EXPECT_EQ(lines.size(), expected.size()) << lines.join(" | ").toStdString();
    EXPECT_FALSE(ini_bytes().contains("DeviceSel"));
}

// Spells the default words out as named flag constants, so a change to a flag value or to
// defaults() fails here with a readable cause.
TEST_F(ToolSettingsTest, DefaultRecordMeansParallelGoldenFirmwareAndPg) {
    const ToolSettingsRecord r = ToolSettingsRecord::defaults();
    EXPECT_EQ(r.MenuUpdate, 0x503u);
    EXPECT_EQ(r.MenuPG, 0x40100u);
    EXPECT_EQ(r.MenuView, 0xEu);
    EXPECT_EQ(r.MenuDump, 0u);
    EXPECT_EQ(r.MenuOthers, 0u);
    EXPECT_EQ(r.TsVerion, 2);
    EXPECT_TRUE(r.MenuUpdate & menu_update::kParallel);
    EXPECT_TRUE(r.MenuUpdate & menu_update::kGoldenBinary);
    EXPECT_FALSE(r.MenuUpdate & menu_update::kHideModeGroups);
    // Within the bits of 0x7F00 the defaults set exactly kStepFirmware and kStepPg and nothing
    // else.
    EXPECT_EQ(r.MenuUpdate & 0x7F00u, menu_update::kStepFirmware | menu_update::kStepPg);
    EXPECT_EQ(r.MenuPG, menu_pg::kIncrementSerial | menu_pg::kForceDisconnect);
    EXPECT_EQ(r.MenuView, menu_view::kShowCfg | menu_view::kShowFwFlash | menu_view::kShowFwGolden);
    // Text keys run from TSK_DEVICE_SEL to TSK_LED_SEL in key order. text_member() gives a pointer
    // to the matching member, and each of them starts empty.
    for (int key = TSK_DEVICE_SEL; key <= TSK_LED_SEL; ++key)
        EXPECT_TRUE(r.text_member(key)->isEmpty()) << key;
    EXPECT_EQ(r.DiskPartition, "GPT");
    EXPECT_EQ(r.DiskFormat, "exFAT");
    EXPECT_EQ(r.DiskVolLabel, "My USB");
}

TEST_F(ToolSettingsTest, KeyTableFollowsTheRecord) {
    QToolSettings settings(ini());
    const char* names[] = {
        "TsVerion",   "MenuUpdate", "MenuPG",        "MenuView",       "MenuDump",    "MenuOthers",
        "DeviceSel",  "CfgSel",     "FwFlashBinSel", "FwGoldenBinSel", "IsoSel",      "ImgSel",
        "PreloadSel", "LedSel",     "DiskPartition", "DiskFormat",     "DiskVolLabel"};
    // key(k) must give the INI name for index k in record order, with the six numeric words first.
    for (int k = 0; k < kToolSettingsKeyCount; ++k)
        EXPECT_EQ(settings.key(k), QString::fromLatin1(names[k]));
    // text_member() returns nullptr for every numeric word, which is how a word key is told apart
    // from a text key.
    for (int k = 0; k < TSK_DEVICE_SEL; ++k)
        EXPECT_EQ(settings.record().text_member(k), nullptr);
}

// The three cases are version 1, no version at all, and a version that is not a number. Each
// counts as outdated, so construction rewrites the whole file with defaults. The selection is
// lost, and the UI_LOCK and MP_STATISTIC groups go too.
TEST_F(ToolSettingsTest, OldOrMissingVersionWipesTheFileIncludingOtherGroups) {
    const QByteArray cases[] = {
        "[General]\nTsVerion=1\nMenuUpdate=7\nCfgSel=configure/a.cfg\n"
        "[UI_LOCK]\nPassword=secret\n[MP_STATISTIC]\nPass=12\n",
        "[General]\nMenuUpdate=7\nCfgSel=configure/a.cfg\n[UI_LOCK]\nPassword=secret\n",
        "[General]\nTsVerion=two\nMenuUpdate=7\n",
    };
    for (const QByteArray& text : cases) {
        write_ini(text);
        QToolSettings settings(ini());
        EXPECT_EQ(settings.record(), ToolSettingsRecord::defaults()) << text.constData();
        const QByteArray now = ini_bytes();
        EXPECT_TRUE(now.contains("MenuUpdate=1283")) << now.constData();
        EXPECT_FALSE(now.contains("configure/a.cfg"));
        EXPECT_FALSE(now.contains("UI_LOCK"));
        EXPECT_FALSE(now.contains("MP_STATISTIC"));
    }
}

// With TsVerion=2 construction leaves the file as it is, and the record holds defaults until
// load() is called.
TEST_F(ToolSettingsTest, CurrentVersionIsKeptAndLoaded) {
    write_ini("[General]\nTsVerion=2\nMenuUpdate=1\nMenuPG=2\nMenuView=3\nMenuDump=4\n"
              "MenuOthers=5\nDeviceSel=disk7\nCfgSel=configure/a.cfg\nLedSel=led/x.bin\n"
              "DiskVolLabel=Line 3\n[UI_LOCK]\nPassword=secret\n");
    QToolSettings settings(ini());
    EXPECT_TRUE(settings.record().CfgSel.isEmpty()); // construction does not load
    settings.load();
    const ToolSettingsRecord& r = settings.record();
    EXPECT_EQ(r.TsVerion, 2);
    EXPECT_EQ(r.MenuUpdate, 1u);
    EXPECT_EQ(r.MenuPG, 2u);
    EXPECT_EQ(r.MenuView, 3u);
    EXPECT_EQ(r.MenuDump, 4u);
    EXPECT_EQ(r.MenuOthers, 5u);
    // The file has DeviceSel=disk7, yet load() leaves DeviceSel empty, so the device selection
    // never comes from the INI.
    EXPECT_TRUE(r.DeviceSel.isEmpty());
    EXPECT_EQ(r.CfgSel, "configure/a.cfg");
    EXPECT_EQ(r.LedSel, "led/x.bin");
    EXPECT_EQ(r.DiskVolLabel, "Line 3");
    // DiskPartition is absent from the file, and load() sets it to an empty string, not to the
    // default GPT.
    EXPECT_TRUE(r.DiskPartition.isEmpty()); // missing keys read empty
    // load() only reads: the foreign group's line is still in the file afterwards.
    EXPECT_TRUE(ini_bytes().contains("Password=secret"));
}

TEST_F(ToolSettingsTest, NonNumericWordReadsZeroAndMissingWordReadsZero) {
    // A version above 2 is not wiped at construction, so load() reads this file and records
    // TsVerion as 3.
    write_ini("[General]\nTsVerion=3\nMenuUpdate=lots\nMenuView=14\n");
    QToolSettings settings(ini());
    // Both words are preset to non-zero values, so the test can see that load() overwrites them.
    // "lots" parses as 0, and the absent MenuPG also becomes 0 instead of keeping 0xFFFF.
    settings.record().MenuUpdate = 0xFFFF;
    settings.record().MenuPG = 0xFFFF;
    settings.load();
    EXPECT_EQ(settings.record().TsVerion, 3);
    EXPECT_EQ(settings.record().MenuUpdate, 0u);
    EXPECT_EQ(settings.record().MenuPG, 0u);
    EXPECT_EQ(settings.record().MenuView, 14u);
}

// Construction writes defaults to the missing file, and the file is then replaced by one with no
// version. load() ignores it entirely: the edited CfgSel stays, and MenuUpdate keeps its default
// instead of reading 9.
TEST_F(ToolSettingsTest, LoadWithoutVersionChangesNothing) {
    QToolSettings settings(ini());
    write_ini("[General]\nMenuUpdate=9\n");
    settings.record().CfgSel = QStringLiteral("kept");
    settings.load();
    EXPECT_EQ(settings.record().CfgSel, "kept");
    EXPECT_EQ(settings.record().MenuUpdate, 0x503u);
}

// Each string holds something INI syntax treats specially: a comma, an equals sign, quotes, a
// semicolon, surrounding spaces, non-ASCII letters, an @Variant prefix, a backslash, brackets and
// a hash. All must come back exactly, as must TsVerion=7.
TEST_F(ToolSettingsTest, SaveAndLoadRoundTripEveryMemberButDeviceSel) {
    ToolSettingsRecord r = ToolSettingsRecord::defaults();
    // Bits no menu uses, the top bit included, survive a save and a load unchanged.
    r.MenuUpdate = 0x80000000u | 0x00F00000u | menu_update::kStepLed | 0x40u;
    r.MenuPG = 0xFFFFFFFFu;
    r.MenuView = 0x12345678u;
    r.MenuDump = 0x80u;
    r.MenuOthers = menu_others::kGenerateCsv | 0x100u;
    r.TsVerion = 7;
    r.DeviceSel = QStringLiteral("never stored");
    r.CfgSel = QStringLiteral("configure/KVL4410 a,b=c.cfg");
    r.FwFlashBinSel = QStringLiteral("gdfw/fw \"quoted\"; x.bin");
    r.FwGoldenBinSel = QStringLiteral("  leading and trailing  ");
    r.IsoSel = QString::fromUtf8("Bilder/Über.iso");
    r.ImgSel = QStringLiteral("@Variant(not a variant)");
    r.PreloadSel = QStringLiteral("pre\\load");
    r.LedSel = QStringLiteral("led/[group]");
    r.DiskPartition = QStringLiteral("MBR");
    r.DiskFormat = QStringLiteral("NTFS");
    r.DiskVolLabel = QStringLiteral("label#;x");
    {
        QToolSettings writer(ini());
        writer.record() = r;
        ASSERT_TRUE(writer.save());
    }
    QToolSettings reader(ini());
    reader.load();
    ToolSettingsRecord expected = r;
    // DeviceSel is never written, so the reader keeps it empty, and the expected record is cleared
    // to match.
    expected.DeviceSel.clear();
    EXPECT_EQ(reader.record(), expected);
    EXPECT_FALSE(ini_bytes().contains("DeviceSel"));
}

// save() must leave the other groups as they were. A quoted value holding a comma and both
// statistic counts still read back through QSettings.
TEST_F(ToolSettingsTest, SaveKeepsTheOtherGroupsOfTheFile) {
    write_ini("[General]\nTsVerion=2\nMenuUpdate=1\n[UI_LOCK]\nPassword=\"salt, hash\"\n"
              "[MP_STATISTIC]\nPass=12\nFail=3\n");
    QToolSettings settings(ini());
    settings.load();
    settings.record().MenuUpdate = menu_update::kStepPg;
    ASSERT_TRUE(settings.save());

    QSettings other(ini(), QSettings::IniFormat);
    EXPECT_EQ(other.value("UI_LOCK/Password").toString(), "salt, hash");
    EXPECT_EQ(other.value("MP_STATISTIC/Pass").toInt(), 12);
    EXPECT_EQ(other.value("MP_STATISTIC/Fail").toInt(), 3);
    // QSettings maps the [General] section to top-level keys, so MenuUpdate is read without a
    // group prefix.
    EXPECT_EQ(other.value("MenuUpdate").toUInt(), menu_update::kStepPg);
}

// A missing parent folder means construction cannot write the defaults, but it still holds them in
// memory. save() then fails, and no file, temporary file or folder appears.
TEST_F(ToolSettingsTest, UnwritableFolderLeavesNothingAndSaysSo) {
    const QString missing = dir.filePath(QStringLiteral("no/such/folder/kvlmptool.ini"));
    QToolSettings settings(missing);
    EXPECT_EQ(settings.record(), ToolSettingsRecord::defaults());
    EXPECT_FALSE(settings.save());
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{});
}

// Two instances share one file. load() rereads the disk on each call, so gui sees what cli saved
// after gui's first load.
TEST_F(ToolSettingsTest, LoadSeesWhatAnotherWriterSaved) {
    QToolSettings gui(ini());
    gui.load();
    QToolSettings cli(ini());
    cli.load();
    cli.record().MenuUpdate = menu_update::kStepLed;
    cli.record().LedSel = QStringLiteral("led/new.bin");
    ASSERT_TRUE(cli.save());
    gui.load();
    EXPECT_EQ(gui.record().MenuUpdate, menu_update::kStepLed);
    EXPECT_EQ(gui.record().LedSel, "led/new.bin");
}

// file_name_for keeps the executable's base name up to the first dot, drops any folder, and adds
// .ini. A name with several dots keeps only its first part, and a bare name with no folder or
// suffix works too.
TEST_F(ToolSettingsTest, FileNameIsTheExecutableBaseName) {
    const struct {
        const char* executable;
        const char* ini;
    } cases[] = {
        {"/opt/mp/kvlmptool", "kvlmptool.ini"},
        {"C:/mp/kvlmptool.exe", "kvlmptool.ini"},
        {"/opt/mp/kvl.mp.tool.exe", "kvl.ini"},
        {"kvlmp", "kvlmp.ini"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QToolSettings::file_name_for(QString::fromLatin1(c.executable)),
                  QString::fromLatin1(c.ini));
}

// FileSizeLimit caps how large a file this process may write, here 2048 bytes. The earlier file is
// smaller than that, while the new CfgSel alone is 8192 bytes.
TEST_F(ToolSettingsTest, FailedSaveLeavesThePreviousFileWhole) {
    QToolSettings settings(ini());
    settings.record().CfgSel = QStringLiteral("configure/old.cfg");
    ASSERT_TRUE(settings.save());
    const QByteArray before = ini_bytes();
    // The earlier file must fit under the limit, or an unchanged file could not show that the
    // failing save left it whole.
    ASSERT_LT(before.size(), 2048);

    settings.record().CfgSel = QString(8192, QLatin1Char('x'));
    bool saved = true;
    {
        testing_support::FileSizeLimit limit(2048);
        // Where no limit can be set the failure cannot be provoked, so the test is skipped rather
        // than passing on a save that never failed.
        if (!limit.active())
            GTEST_SKIP() << "no file size limit on this system";
        saved = settings.save();
    }
    EXPECT_FALSE(saved);
    // After the failure the old file is there byte for byte, and the folder holds only that file,
    // with no partial or temporary file beside it.
    EXPECT_EQ(ini_bytes(), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("kvlmptool.ini")});

    // Once the disk takes it again, the next save goes through.
    EXPECT_TRUE(settings.save());
    EXPECT_TRUE(ini_bytes().contains(QByteArray(8192, 'x')));
}

} // namespace

// The codec is set for the whole process before any path is built, so the folder name with
// non-ASCII letters reaches the file system as UTF-8.
TEST(ToolSettingsPaths, AFolderNamedOutsideAsciiKeepsTheBackupAndTakesTheSave) {
    // Qt names files in the locale's encoding: UTF-8 here, as on a station.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QTemporaryDir top;
    ASSERT_TRUE(top.isValid());
    const QString folder = top.filePath(QString::fromUtf8("Prüfstand ライン"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString ini = folder + QStringLiteral("/kvlmptool.ini");
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\nTsVerion=1\nMenuUpdate=7\n");
    }
    // Constructing on a version-1 file resets it. backup_path_for(ini) names where the old bytes
    // are kept, and the test reads them back whole.
    QToolSettings settings(ini);
    // The old version is reset; the operator's file is kept beside it.
    QFile backup(QToolSettings::backup_path_for(ini));
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly)) << backup.fileName().toStdString();
    EXPECT_EQ(backup.readAll(), QByteArray("[General]\nTsVerion=1\nMenuUpdate=7\n"));

    settings.record().MenuUpdate = menu_update::kStepPg;
    ASSERT_TRUE(settings.save());
    EXPECT_EQ(QSettings(ini, QSettings::IniFormat).value("MenuUpdate").toUInt(),
              menu_update::kStepPg);
    // Exactly two files remain in the folder: the reset and resaved INI and its backup.
    EXPECT_EQ(
        QDir(folder).entryList(QDir::Files | QDir::Hidden),
        (QStringList{QStringLiteral("kvlmptool.ini"), QFileInfo(backup.fileName()).fileName()}));
}
