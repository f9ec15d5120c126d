/*
 * Checks UpdateResultLog, which builds a header row and one record row from the menu_update step
 * bits and the job_result pass bits. start() picks the step columns and fills the read-version
 * cell. finish() then fills date, product, serial, image version and one Pass or Fail per step
 * column, so a full record is read from rows() after both calls. ResultFileTest covers write(): it
 * creates the folder, turns serials into file names that stay inside it, and never replaces an
 * earlier record.
 */
#include "job_result_flags.h"
#include "tool_settings_record.h"
#include "update_result_log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A fixed day makes the date cell predictable whatever day the test runs.
const QDate kDay(2024, 12, 4);

// A file that cannot be opened records a failure naming the path and gives empty bytes.
QByteArray read(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// For a PG-only job the device version from start() is kept. The image version passed to finish()
// is not used, and the write column holds 0.
TEST(UpdateResultLog, PgOnlyJobKeepsTheDeviceVersionAndNoImageVersion) {
    UpdateResultLog log;
    log.start(menu_update::kStepPg, QStringLiteral("1.15.8"));
    log.finish(kDay, QStringLiteral("KVL4410"), QStringLiteral("012345678901"),
               QStringLiteral("9.9.9"), job_result::kPg);
    const QCSV::Table rows = log.rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].join(','), "Date,Product,Serial Number,Read Device FW Version,"
                                 "MP Write FW Version,PG Result");
    EXPECT_EQ(rows[1].join(','), "12/4/2024,KVL4410,012345678901,1.15.8,0,Pass");
}

TEST(UpdateResultLog, FirmwareJobRecordsTheImageVersion) {
    UpdateResultLog log;
    log.start(menu_update::kStepFirmware | menu_update::kStepPg | menu_update::kParallel,
              QStringLiteral("1.0.0"));
    // With the firmware step set, start() writes 0 to the read-version cell whatever device
    // version it is given.
    EXPECT_EQ(log.entries()[UpdateResultLog::COL_READ_FW_VERSION].value, "0");
    log.finish(QDate(2025, 1, 31), QStringLiteral("P"), QStringLiteral("S1"),
               QStringLiteral("1.16.2"), job_result::kFirmware);
    const QCSV::Table rows = log.rows();
    EXPECT_EQ(rows[0].join(','), "Date,Product,Serial Number,Read Device FW Version,"
                                 "MP Write FW Version,FW Update Result,PG Result");
    // Step columns come in a fixed order, firmware before PG. Each reads Pass only when its bit is
    // in the mask passed to finish().
    EXPECT_EQ(rows[1].join(','), "1/31/2025,P,S1,0,1.16.2,Pass,Fail");
}

// An empty version leaves its cell empty rather than writing 0. The 0 appears only in the version
// column the job type does not use.
TEST(UpdateResultLog, UnreadableVersionsLeaveTheirCellsEmpty) {
    UpdateResultLog pgOnly;
    pgOnly.start(menu_update::kStepPg, QString());
    pgOnly.finish(kDay, "P", "S", "1.2.3", 0);
    EXPECT_EQ(pgOnly.rows()[1].join(','), "12/4/2024,P,S,,0,Fail");

    UpdateResultLog firmware;
    firmware.start(menu_update::kStepFirmware, "1.2.3");
    firmware.finish(kDay, "P", "S", QString(), job_result::kFirmware);
    EXPECT_EQ(firmware.rows()[1].join(','), "12/4/2024,P,S,0,,Pass");
}

// With every step selected the header has kColumnCount columns. For each pass bit given alone,
// only the column with that step's title reads Pass, and every other step column reads Fail.
TEST(UpdateResultLog, EveryStepHasItsColumnAndPassBit) {
    const struct {
        std::uint32_t step;
        std::uint32_t passed;
        const char* title;
    } steps[] = {
        {menu_update::kStepFirmware, job_result::kFirmware, "FW Update Result"},
        {menu_update::kStepLed, job_result::kLed, "LED Result"},
        {menu_update::kStepPg, job_result::kPg, "PG Result"},
        {menu_update::kStepBurnCdrom, job_result::kBurnCdrom, "Burn CDROM Result"},
        {menu_update::kStepDiskFormat, job_result::kDiskFormat, "Disk Format Result"},
        {menu_update::kStepPreloadFiles, job_result::kPreloadFiles, "Preload Result"},
        {menu_update::kStepWriteMbr, job_result::kWriteMbr, "Write MBR Result"},
    };
    // ORing all seven step flags makes every result column appear.
    std::uint32_t all = 0;
    for (const auto& s : steps)
        all |= s.step;
    for (const auto& s : steps) {
        UpdateResultLog log;
        log.start(all, "1.0.0");
        log.finish(kDay, "P", "S", "2.0.0", s.passed);
        const QCSV::Table rows = log.rows();
        ASSERT_EQ(rows[0].size(), UpdateResultLog::kColumnCount);
        for (int c = UpdateResultLog::COL_FW_RESULT; c < UpdateResultLog::kColumnCount; ++c) {
            const bool mine = rows[0][c] == QString::fromLatin1(s.title);
            EXPECT_EQ(rows[1][c], mine ? "Pass" : "Fail") << s.title << " column " << c;
        }
        EXPECT_TRUE(rows[0].contains(QString::fromLatin1(s.title)));
    }
    // Columns 5 to 11 in their fixed order.
    UpdateResultLog log;
    // Only start() is called here, which already gives a complete header row.
    log.start(all, {});
    EXPECT_EQ(log.rows()[0].mid(UpdateResultLog::COL_FW_RESULT).join(','),
              "FW Update Result,LED Result,PG Result,Burn CDROM Result,Disk Format Result,"
              "Preload Result,Write MBR Result");
}

// Each test writes into default_folder() inside a fresh temporary folder, and write() must create
// that folder itself.
class ResultFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.filePath(UpdateResultLog::default_folder());
    }

    // Writes one passed PG-only record and returns write()'s code: 0 on success, -1 on failure.
    int write_for_serial(const QString& serial, const QString& product = "KVL4410") {
        UpdateResultLog log;
        log.start(menu_update::kStepPg, "1.0.0");
        log.finish(kDay, product, serial, {}, job_result::kPg);
        return log.write(folder);
    }

    QTemporaryDir dir;
    QString folder;
};

TEST_F(ResultFileTest, FolderIsCreatedAndFileIsNamedAfterTheSerial) {
    ASSERT_EQ(write_for_serial("SN0001"), 0);
    EXPECT_EQ(read(folder + "/SN0001.csv"),
              "Date,Product,Serial Number,Read Device FW Version,MP Write FW Version,PG Result\n"
              "12/4/2024,KVL4410,SN0001,1.0.0,0,Pass\n");
}

// A second record whose serial gives the same file name (the same serial again, one that differs
// only in characters a file name cannot hold, or none at all) gets a name of its own.
TEST_F(ResultFileTest, ARecordNeverReplacesAnother) {
    // A clashing name gets _2 before .csv, and an empty serial becomes no_serial.
    const struct {
        const char* first;
        const char* second;
        const char* first_file;
        const char* second_file;
    } cases[] = {
        {"SN7", "SN7", "SN7.csv", "SN7_2.csv"},
        {"A/B", "A_B", "A_B.csv", "A_B_2.csv"},
        {"", "", "no_serial.csv", "no_serial_2.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        ASSERT_EQ(write_for_serial(QString::fromLatin1(c.first), "first"), 0);
        ASSERT_EQ(write_for_serial(QString::fromLatin1(c.second), "second"), 0);
        // The product text tells the two records apart, since they share date, versions and
        // result.
        EXPECT_TRUE(read(folder + "/" + c.first_file).contains(",first,"));
        EXPECT_TRUE(read(folder + "/" + c.second_file).contains(",second,"));
    }
    // Only the records: no temporary file is left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 6);
}

// Slash, backslash, colon, the characters *?"<>| and control characters each become one
// underscore, while dots and plus signs stay. So ".." gives "...csv", a plain file inside the
// folder.
TEST_F(ResultFileTest, SerialsWithPathCharactersStayInsideTheFolder) {
    const struct {
        const char* serial;
        const char* file;
    } cases[] = {
        {"../../escape", ".._.._escape.csv"},
        {"/etc/passwd", "_etc_passwd.csv"},
        {"..\\..\\win", ".._.._win.csv"},
        {"C:evil", "C_evil.csv"},
        {"a*b?c\"d<e>f|g", "a_b_c_d_e_f_g.csv"},
        {"line\nbreak\r\t", "line_break__.csv"},
        {"..", "...csv"},
        {"", "no_serial.csv"},
        {"AB+12+", "AB+12+.csv"},
    };
    for (const auto& c : cases) {
        const QString serial = QString::fromLatin1(c.serial);
        EXPECT_EQ(UpdateResultLog::csv_file_name(serial), QString::fromLatin1(c.file)) << c.serial;
        ASSERT_EQ(write_for_serial(serial), 0) << c.serial;
        EXPECT_TRUE(QFile::exists(folder + "/" + QString::fromLatin1(c.file))) << c.serial;
    }
    // Nothing was written beside or above the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{UpdateResultLog::default_folder()});
    // No subfolder appears either, so no serial was taken as a path.
    EXPECT_EQ(QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{});
    // One file per case shows that none of the nine names clashed with another.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(),
              static_cast<int>(std::size(cases)));
}

TEST_F(ResultFileTest, UnwritableFolderReportsFailure) {
    QFile blocker(folder);
    // A plain file at the folder's path makes the folder impossible to create, and write() reports
    // -1.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // "csv_log" is taken by a file
    blocker.close();
    EXPECT_EQ(write_for_serial("SN1"), -1);
}

} // namespace
