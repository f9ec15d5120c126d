// kvlmp run as a program on virtual bridges: a whole firmware and PG job, its records, and the
// refusals that leave every device untouched.

#include "kvlmp_fixture.h"

#include "imagegen/image_builder.h"
#include "process_signals.h"
#include "test_paths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

#include <functional>
#include <memory>

#include <csignal>

#include <sys/stat.h>

namespace {

const QString kFourChips = "KVL4410B-CG,KVL4410B-CG,KVL4410B-CG,KVL4410B-CG";

class KvlmpRun : public Kvlmp {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        write_firmware("fw.bin", false, {2, 1, 0, 0, 20250601});
        write_firmware("golden.bin", true, {1, 9, 0, 0, 20250101});
        write("run.cfg", "VID = 0x5d2f\nPRODUCT = \"KVL Disk\"\nSERIAL = \"KVL+000100\"\n");
    }

    void write_firmware(const QString& name, bool golden, const FwVersionRecord& version) {
        imagegen::FirmwareImageSpec spec;
        spec.golden = golden;
        spec.version = version;
        ASSERT_TRUE(imagegen::write_image_file(dir.filePath(name).toStdString(),
                                               imagegen::build_firmware_image(spec)));
    }

    void write(const QString& name, const QByteArray& text) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QString read(const QString& name) const {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    static QStringList job_args() {
        return {"--simulate",  kFourChips,   "run",          "--steps", "fw,pg",
                "--golden",    "--cfg",      "run.cfg",      "--fw",    "fw.bin",
                "--golden-fw", "golden.bin", "--inc-serial", "--csv"};
    }
};

TEST_F(KvlmpRun, FirmwareAndPgOnFourDevices) {
    const Result r = kvlmp(job_args());
    ASSERT_EQ(r.exit_code, 0) << r.out.toStdString() << r.err.toStdString();
    const QStringList lines = r.out_lines().filter("PHYSICALDRIVE");
    ASSERT_EQ(lines.size(), 4) << r.out.toStdString();
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(lines[i].contains(" PASS ")) << lines[i].toStdString();
        // Parallel workers take the serials in whatever order they reach the PG step.
        EXPECT_EQ(lines.filter(QString("KVL+00010%1").arg(i + 1)).size(), 1) << r.out.toStdString();
    }
    EXPECT_TRUE(read("run.cfg").contains("SERIAL = \"KVL+000104\""));
    EXPECT_EQ(QDir(dir.filePath("csv_log")).entryList(QDir::Files).size(), 4);
    EXPECT_TRUE(r.err.contains("PASS"));

    // The GUI's ini now holds the job's choices.
    QSettings ini(dir.filePath("kvlmptool.ini"), QSettings::IniFormat);
    EXPECT_EQ(ini.value("CfgSel").toString(), "run.cfg");
    EXPECT_EQ(ini.value("FwGoldenBinSel").toString(), "golden.bin");

    const Result info = kvlmp({"--simulate", kFourChips, "info"});
    ASSERT_EQ(info.exit_code, 0) << info.err.toStdString();
    EXPECT_EQ(info.out.count("FW Ver : 2.1.0"), 4) << info.out.toStdString();
    EXPECT_EQ(info.out.count("Boot Mode : Flash"), 4);
    for (int i = 1; i <= 4; ++i)
        EXPECT_TRUE(info.out.contains(QString("SERIAL : \"KVL00010%1\"").arg(i)));
}

TEST_F(KvlmpRun, JsonGivesOneResultObjectPerDevice) {
    QStringList args = job_args();
    args.prepend("--json");
    args.append("0");
    const Result r = kvlmp(args);
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    const QStringList lines = r.out_lines().filter("{");
    ASSERT_EQ(lines.size(), 1);
    const QJsonObject object = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    EXPECT_EQ(object["result"].toString(), "PASS");
    EXPECT_EQ(object["serial"].toString(), "KVL+000101");
    EXPECT_EQ(object["reason"].toString(), "");
}

TEST_F(KvlmpRun, RefusedFilesAreInputErrorsBeforeAnyDevice) {
    struct Case {
        QStringList args;
        QString says;
    };
    const std::vector<Case> cases = {
        {{"--steps", "fw", "--fw", "missing.bin"}, "does not exist"},
        {{"--steps", "fw", "--golden", "--fw", "golden.bin", "--golden-fw", "golden.bin"},
         "does not fit"},
        {{"--steps", "pg", "--cfg", "missing.cfg"}, "does not exist"},
        {{"--steps", "flash"}, "unknown step"},
        {{"--steps", "fw", "--bogus"}, "unknown option"},
    };
    for (const Case& c : cases) {
        const Result r = kvlmp(QStringList{"--simulate", "KVL4410B-CG", "run"} + c.args);
        EXPECT_EQ(r.exit_code, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }
    EXPECT_TRUE(read("run.cfg").contains("KVL+000100"));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("csv_log")));
}

// A job with the pg step alone still builds its page for the normal image and writes that
// image's boot signature when it switches the chip back to flash: the image is checked as the
// fw step checks it, before any device is touched.
TEST_F(KvlmpRun, APgOnlyJobRefusesANormalImageTheFwStepWouldRefuse) {
    write("garbage.bin", QByteArray(4096, 'g'));
    imagegen::FirmwareImageSpec other;
    other.series = 2;
    ASSERT_TRUE(imagegen::write_image_file(dir.filePath("other_series.bin").toStdString(),
                                           imagegen::build_firmware_image(other)));
    ASSERT_EQ(::mkfifo(dir.filePath("fifo.bin").toLocal8Bit().constData(), 0600), 0);
    // A station set up for a full job: the ini names fw.bin until a case names another.
    ASSERT_EQ(kvlmp({"--simulate", "KVL4410B-CG", "run", "--steps", "pg", "--cfg", "run.cfg",
                     "--fw", "fw.bin", "--no-inc-serial"})
                  .exit_code,
              0);
    const Result before = kvlmp({"--simulate", "KVL4410B-CG", "info"});
    struct Case {
        QString fw;
        QString says;
    };
    const std::vector<Case> cases = {
        {"", "no firmware image selected"},
        {"garbage.bin", "fails its CRC check"},
        {"fifo.bin", "is a FIFO, not a regular file"},
        {"/dev/zero", "is a device node, not a regular file"},
        {"other_series.bin", "does not fit the KVL4410B-CG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fw.toStdString());
        const Result r = kvlmp({"--simulate", "KVL4410B-CG", "run", "--steps", "pg", "--cfg",
                                "run.cfg", "--fw", c.fw, "--inc-serial"});
        EXPECT_EQ(r.exit_code, 2) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    }
    EXPECT_TRUE(read("run.cfg").contains("KVL+000100"));
    EXPECT_EQ(kvlmp({"--simulate", "KVL4410B-CG", "info"}).out, before.out);
}

// A record store that cannot take the job's records refuses the job, as a pool that cannot
// serve it does: otherwise every device would PASS with its record lost.
TEST_F(KvlmpRun, ARecordStoreThatCannotTakeRecordsRefusesTheJob) {
    const QString store = dir.filePath("production_records.sqlite");
    const std::vector<std::function<void()>> breakages = {
        [&] { ASSERT_TRUE(QDir(dir.path()).mkdir("production_records.sqlite")); },
        [&] { ASSERT_EQ(::mkfifo(store.toLocal8Bit().constData(), 0600), 0); },
        [&] { write("production_records.sqlite", QByteArray(8192, 'x')); },
    };
    for (std::size_t i = 0; i < breakages.size(); ++i) {
        SCOPED_TRACE(i);
        QDir(store).removeRecursively();
        QFile::remove(store);
        breakages[i]();
        const Result r = kvlmp(job_args());
        EXPECT_EQ(r.exit_code, 2) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("production records")) << r.err.toStdString();
        EXPECT_TRUE(read("run.cfg").contains("KVL+000100"));
    }
}

// The UUID burnt into the eFuse is what `info` shows from then on.
TEST_F(KvlmpRun, InfoShowsTheBurntUuid) {
    const QStringList chip = {"--simulate", "KVL4410B-CG", "--json"};
    const auto uuid_shown = [&] {
        const Result info = kvlmp(chip + QStringList{"info"});
        EXPECT_EQ(info.exit_code, 0) << info.err.toStdString();
        const QJsonObject o = QJsonDocument::fromJson(info.out.toUtf8()).object();
        return o["info"].toObject()["uuid"].toString();
    };
    EXPECT_EQ(uuid_shown(), "n/a");
    const Result r = kvlmp(chip + QStringList{"run", "--steps", "fw,pg", "--cfg", "run.cfg", "--fw",
                                              "fw.bin", "--no-golden", "--uuid"});
    ASSERT_EQ(r.exit_code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$")
                    .match(uuid_shown())
                    .hasMatch())
        << uuid_shown().toStdString();
}

TEST_F(KvlmpRun, SigtermStopsTheJobAndEveryDeviceFailsWithItsCause) {
    // Line timing: the firmware step is still running when the signal comes.
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(QString::fromStdString(kvl::test::program("kvlmp")),
            QStringList{"--sim-timing", "line"} + job_args());
    ASSERT_TRUE(p.waitForStarted(120000));
    const auto pid = static_cast<pid_t>(p.processId());
    // The handler is installed right before the job starts.
    const QDeadlineTimer deadline(120000);
    while (!testing_support::process_catches(pid, SIGTERM) && !deadline.hasExpired() &&
           p.state() == QProcess::Running)
        p.waitForFinished(20);
    ASSERT_TRUE(testing_support::process_catches(pid, SIGTERM))
        << p.readAllStandardError().toStdString();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(p.waitForFinished(300000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(err.contains("kvlmp: stopping")) << err.toStdString();
    const QStringList lines = out.split('\n').filter("PHYSICALDRIVE");
    ASSERT_EQ(lines.size(), 4) << out.toStdString();
    for (const QString& line : lines) {
        EXPECT_TRUE(line.contains(" FAIL ")) << line.toStdString();
        EXPECT_TRUE(line.contains("Stopped.")) << line.toStdString();
    }
    // Each device's stop is logged; its cause ("Stopped." or the boot switch the stop ended)
    // is checked in the table above.
    EXPECT_EQ(read("log.txt").count("Update Stopped! reason: "), 4);
}

TEST_F(KvlmpRun, AFailedDeviceExitsWithOneAndSaysWhy) {
    // eFuse programs once: the same chip cannot take a second UUID.
    const QStringList uuidJob = {"--simulate", "KVL4410B-CG", "run",  "--steps", "pg",
                                 "--cfg",      "run.cfg",     "--fw", "fw.bin",  "--uuid"};
    ASSERT_EQ(kvlmp(uuidJob).exit_code, 0);
    const Result r = kvlmp(uuidJob);
    EXPECT_EQ(r.exit_code, 1) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(" FAIL  KVL+000102 ")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Pg failed. (code: -1) ([ERROR]Write Efuse(UUID) Failed. -1)"))
        << r.out.toStdString();
}

// Refusals before any device is touched: exit 2, the reason on standard error, no serial used,
// no file of the operator changed.
TEST_F(KvlmpRun, BadJobInputsAreRefusedUpFrontAndChangeNoFile) {
    imagegen::LedImageSpec misplaced;
    misplaced.flash_address = 0x8C004000; // the configuration page
    ASSERT_TRUE(imagegen::write_image_file(dir.filePath("led_bad.bin").toStdString(),
                                           imagegen::build_led_image(misplaced)));
    imagegen::LedImageSpec big;
    big.first_length = 0x380000; // past the end of the 4 MiB flash
    ASSERT_TRUE(imagegen::write_image_file(dir.filePath("led_big.bin").toStdString(),
                                           imagegen::build_led_image(big)));
    write("cut.cfg", "VID = 0x5d2f\nSERIAL = \"KVL4410B-DUAL-ENCL-LINE2-2026+000001\"\n");
    write("fixed.cfg", "VID = 0x5d2f\nSERIAL = \"KVL-FIXED\"\n");
    write("noserial.cfg", "VID = 0x5d2f\nPRODUCT = \"KVL Disk\"\n");
    write("quote.cfg", "PRODUCT = \"KVL Disk\nSERIAL = \"KVL+0001\"\n");
    write("huge.cfg", "U2_MAXPWR = 99999999999999999999999\nSERIAL = \"KVL+0001\"\n");
    write("negative.cfg", "VID = -1\nSERIAL = \"KVL+0001\"\n");
    write("kvlmptool.ini", "[General]\nTsVerion=2\nMenuUpdate=1283\nDiskPartition=GPT\n"
                           "DiskFormat=exFAT\n");
    const QString iniBefore = read("kvlmptool.ini");

    struct Case {
        QStringList args;
        QString says;
    };
    const std::vector<Case> cases = {
        // The firmware 2.1.0 page holds 15 serial characters: two devices would share one.
        {{"--steps", "pg", "--fw", "fw.bin", "--cfg", "cut.cfg", "--inc-serial"},
         "\"KVL4410B-DUAL-ENCL-LINE2-2026+000001\" is 35 characters in the page, but the page "
         "holds 15"},
        {{"--steps", "pg", "--fw", "fw.bin", "--cfg", "fixed.cfg", "--inc-serial"},
         "has no counter"},
        {{"--steps", "pg", "--fw", "fw.bin", "--cfg", "noserial.cfg", "--no-inc-serial"},
         "has no SERIAL"},
        {{"--steps", "pg", "--fw", "fw.bin", "--cfg", "quote.cfg"}, "PRODUCT: the value in"},
        {{"--steps", "pg", "--fw", "fw.bin", "--cfg", "huge.cfg"}, "does not fit 64 bits"},
        {{"--steps", "pg", "--fw", "fw.bin", "--cfg", "negative.cfg"},
         "a negative number does not fit"},
        {{"--steps", "led", "--led", "led_bad.bin"}, "lies over the configuration page"},
        {{"--steps", "led", "--led", "led_big.bin"}, "outside the flash"},
        {{"--steps", "format", "--fs", "bogus"}, "file system \"bogus\" is not one of"},
        {{"--steps", "pg", "--fw", "fw.bin", "--cfg", "run.cfg", "--partition", "APM"},
         "partition style \"APM\""},
        {{"--steps", "format", "--label", "A LABEL TOO LONG"}, "exFAT holds at most 11"},
    };
    for (const Case& c : cases) {
        const Result r = kvlmp(QStringList{"--simulate", "KVL4410B-CG", "run"} + c.args);
        EXPECT_EQ(r.exit_code, 2) << c.args.join(' ').toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        EXPECT_EQ(read("kvlmptool.ini"), iniBefore) << c.args.join(' ').toStdString();
    }
    EXPECT_TRUE(read("run.cfg").contains("KVL+000100"));
    EXPECT_TRUE(read("cut.cfg").contains("+000001"));

    // kvlmp image judges the same flash map.
    const Result image = kvlmp({"image", "led_bad.bin"});
    EXPECT_EQ(image.exit_code, 2);
    EXPECT_TRUE(image.err.contains("lies over the configuration page")) << image.err.toStdString();
    EXPECT_TRUE(image.out.contains("flash map:")) << image.out.toStdString();
}

// The settings reset of an ini without a version keeps the old file, and a refused run writes
// no ini at all.
TEST_F(KvlmpRun, IniIsWrittenOnlyAfterTheChecksAndKeptBeforeAReset) {
    const QByteArray junk = "[General]\nCfgSel=my.cfg\n[statistic]\nPass=812\n";
    write("kvlmptool.ini", junk);
    const Result refused =
        kvlmp({"--simulate", "KVL4410B-CG", "run", "--steps", "pg", "--cfg", "missing.cfg"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(read("kvlmptool.ini"), QString::fromUtf8(junk));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("kvlmptool.ini.bak")));

    const Result ran = kvlmp({"--simulate", "KVL4410B-CG", "run", "--steps", "pg", "--cfg",
                              "run.cfg", "--fw", "fw.bin"});
    EXPECT_EQ(ran.exit_code, 0) << ran.err.toStdString();
    EXPECT_EQ(read("kvlmptool.ini.bak"), QString::fromUtf8(junk));
    QSettings ini(dir.filePath("kvlmptool.ini"), QSettings::IniFormat);
    EXPECT_EQ(ini.value("TsVerion").toInt(), 2);
    EXPECT_EQ(ini.value("CfgSel").toString(), "run.cfg");
    EXPECT_TRUE(read("log.txt").contains("kvlmptool.ini.bak")) << read("log.txt").toStdString();
}

// A counter at its last serial fails the device that would wrap it: that device gets nothing,
// and the file keeps the last serial that was issued.
TEST_F(KvlmpRun, AnExhaustedCounterFailsTheDeviceAndNeverWraps) {
    write("run.cfg", "VID = 0x5d2f\nSERIAL = \"KVL+98\"\n");
    const Result r = kvlmp({"--simulate", "KVL4410B-CG,KVL4410B-CG", "run", "--serial", "--steps",
                            "fw,pg", "--golden", "--fw", "fw.bin", "--golden-fw", "golden.bin",
                            "--cfg", "run.cfg", "--inc-serial"});
    EXPECT_EQ(r.exit_code, 1) << r.out.toStdString() << r.err.toStdString();
    const QStringList lines = r.out_lines().filter("PHYSICALDRIVE");
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    EXPECT_TRUE(lines[0].contains(" PASS ") && lines[0].contains("KVL+99"))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(" FAIL ") &&
                lines[1].contains("(serial counter exhausted: KVL+99)"))
        << lines[1].toStdString();
    EXPECT_TRUE(read("run.cfg").contains("SERIAL = \"KVL+99\""));
}

// Two kvlmp runs on one configuration file: no serial twice, and the counter moves by the
// number of serials issued.
TEST_F(KvlmpRun, TwoRunsOnOneFileNeverShareASerial) {
    write("run.cfg", "VID = 0x5d2f\nSERIAL = \"KVL+000100\"\n");
    // One family: the page is built for one normal image, which must fit every chip.
    const QString eight = QString("KVL4410B-CG,").repeated(8).chopped(1);
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const QString state : {"state_a", "state_b"}) {
        auto p = std::make_unique<QProcess>();
        p->setWorkingDirectory(dir.path());
        p->start(QString::fromStdString(kvl::test::program("kvlmp")),
                 {"--simulate", eight, "--sim-state", state, "run", "--steps", "pg", "--fw",
                  "fw.bin", "--cfg", "run.cfg", "--inc-serial", "--parallel"});
        runs.push_back(std::move(p));
    }
    QStringList serials;
    for (auto& p : runs) {
        ASSERT_TRUE(p->waitForFinished(300000));
        const QStringList lines =
            QString::fromUtf8(p->readAllStandardOutput()).split('\n').filter("PHYSICALDRIVE");
        EXPECT_EQ(lines.size(), 8);
        for (const QString& line : lines) {
            const int at = line.indexOf("KVL+");
            ASSERT_GE(at, 0) << line.toStdString();
            serials.append(line.mid(at, 10));
        }
    }
    ASSERT_EQ(serials.size(), 16);
    EXPECT_EQ(QSet<QString>(serials.begin(), serials.end()).size(), 16)
        << serials.join(' ').toStdString();
    EXPECT_TRUE(read("run.cfg").contains("SERIAL = \"KVL+000116\""))
        << read("run.cfg").toStdString();
}

// Firmware in its boot ROM refuses the buffer-size query, as the job expects: a run that passes
// keeps that sense in log.txt, standard error shows it with --verbose, and after the run for a
// device that failed.
TEST_F(KvlmpRun, SenseDataReachesStandardErrorOnlyForAFailureOrWhenAskedFor) {
    const QString refused = "Sense Info: 70 00 05 00 00 00 00 0A 00 00 00 00 24";
    const QStringList golden = {"run",  "--steps", "fw",          "--golden",
                                "--fw", "fw.bin",  "--golden-fw", "golden.bin"};
    const Result quiet =
        kvlmp(QStringList{"--simulate", "KVL4410B-CG", "--sim-state", "a"} + golden);
    ASSERT_EQ(quiet.exit_code, 0) << quiet.out.toStdString() << quiet.err.toStdString();
    EXPECT_FALSE(quiet.err.contains("Sense Info")) << quiet.err.toStdString();
    EXPECT_TRUE(read("log.txt").contains("\\\\.\\PHYSICALDRIVE1: " + refused))
        << read("log.txt").toStdString();

    const Result verbose =
        kvlmp(QStringList{"--verbose", "--simulate", "KVL4410B-CG", "--sim-state", "b"} + golden);
    ASSERT_EQ(verbose.exit_code, 0) << verbose.err.toStdString();
    EXPECT_TRUE(verbose.err.contains("\\\\.\\PHYSICALDRIVE1: " + refused))
        << verbose.err.toStdString();
    EXPECT_FALSE(verbose.out.contains("Sense Info")) << verbose.out.toStdString();

    // A medium error on a write: the device fails, and the sense that says why is shown.
    const Result failed = kvlmp(QStringList{"--simulate", "KVL4410B-CG", "--sim-state", "c",
                                            "--sim-faults", "seed=1,sense=0.05"} +
                                golden);
    ASSERT_EQ(failed.exit_code, 1) << failed.out.toStdString() << failed.err.toStdString();
    EXPECT_TRUE(failed.err.contains(
        QRegularExpression(R"(kvlmp: \\\\\.\\PHYSICALDRIVE1: Sense Info: 70 00 0[0-9A-F] )")))
        << failed.err.toStdString();
    EXPECT_FALSE(failed.out.contains("Sense Info")) << failed.out.toStdString();
}

// A script runs kvlmp job after job: every run adds to log.txt, none loses the one before.
TEST_F(KvlmpRun, EachRunAppendsOneBannerToTheLog) {
    write("log.txt", "earlier job\n");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(kvlmp({"--simulate", "KVL4410B-CG", "list"}).exit_code, 0);
    const QString log = read("log.txt");
    EXPECT_TRUE(log.startsWith("earlier job\n")) << log.toStdString();
    EXPECT_EQ(log.count("----------- kvlmp "), 2) << log.toStdString();
}

TEST_F(KvlmpRun, ALostCsvRecordIsReportedOnStandardError) {
    write("csv_log", "a file where the folder should be");
    const Result r = kvlmp({"--simulate", "KVL4410B-CG", "run", "--steps", "pg", "--fw", "fw.bin",
                            "--cfg", "run.cfg", "--csv"});
    EXPECT_EQ(r.exit_code, 1); // the device passed, but its record is lost
    EXPECT_TRUE(r.err.contains("CSV record lost: ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("KVL+000101.csv cannot be opened")) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("CSV record lost"));
}

// A KVL4420 with a firmware image of its own series and two configuration files, the ini
// naming the KVL4410B-CG's.
class KvlmpRunFileChoice : public KvlmpRun {
protected:
    void SetUp() override {
        KvlmpRun::SetUp();
        imagegen::FirmwareImageSpec spec;
        spec.series = 6;
        ASSERT_TRUE(imagegen::write_image_file(dir.filePath("fw6.bin").toStdString(),
                                               imagegen::build_firmware_image(spec)));
        QDir(dir.path()).mkpath("configure");
        write("configure/KVL4410B_CG.cfg", "PRODUCT = \"B\"\nSERIAL = \"B+000001\"\n");
        write("configure/KVL4420.cfg", "PRODUCT = \"T\"\nSERIAL = \"T+000001\"\n");
        QSettings ini(dir.filePath("kvlmptool.ini"), QSettings::IniFormat);
        ini.setValue("TsVerion", 2);
        ini.setValue("CfgSel", "configure/KVL4410B_CG.cfg");
    }
};

TEST_F(KvlmpRunFileChoice, IniSelectionOfAnotherFamilyGivesWayToTheChipsOwn) {
    const Result r = kvlmp({"--simulate", "KVL4420-VAA-CG", "run", "--steps", "fw,pg", "--fw",
                            "fw6.bin", "--no-golden", "--inc-serial"});
    EXPECT_EQ(r.exit_code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("using \"configure/KVL4420.cfg\"")) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("T+000002")) << r.out.toStdString();
    EXPECT_TRUE(read("configure/KVL4410B_CG.cfg").contains("B+000001"));
    EXPECT_EQ(QSettings(dir.filePath("kvlmptool.ini"), QSettings::IniFormat).value("CfgSel"),
              "configure/KVL4420.cfg");
}

// The ini names a file outside the workspace: what replaces it comes from configure/, never
// from the folder the ini's file lies in.
TEST_F(KvlmpRunFileChoice, AReplacementComesFromTheWorkspaceFolderOnly) {
    QDir(dir.path()).mkpath("elsewhere");
    write("elsewhere/KVL4410B_CG.cfg", "PRODUCT = \"B\"\nSERIAL = \"E+000001\"\n");
    write("elsewhere/KVL4420.cfg", "PRODUCT = \"E\"\nSERIAL = \"E+000001\"\n");
    QSettings(dir.filePath("kvlmptool.ini"), QSettings::IniFormat)
        .setValue("CfgSel", dir.filePath("elsewhere/KVL4410B_CG.cfg"));
    const Result r = kvlmp({"--simulate", "KVL4420-VAA-CG", "run", "--steps", "fw,pg", "--fw",
                            "fw6.bin", "--no-golden", "--inc-serial"});
    EXPECT_EQ(r.exit_code, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("using \"configure/KVL4420.cfg\"")) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("T+000002")) << r.out.toStdString();
    EXPECT_TRUE(read("elsewhere/KVL4420.cfg").contains("E+000001"));
}

TEST_F(KvlmpRunFileChoice, NamedConfigurationOfAnotherFamilyIsRefused) {
    const Result r = kvlmp({"--simulate", "KVL4420-VAA-CG", "run", "--steps", "fw,pg", "--fw",
                            "fw6.bin", "--no-golden", "--cfg", "configure/KVL4410B_CG.cfg"});
    EXPECT_EQ(r.exit_code, 2) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("another chip family than the KVL4420-VAA-CG"))
        << r.err.toStdString();
    EXPECT_TRUE(read("configure/KVL4410B_CG.cfg").contains("B+000001"));
    EXPECT_TRUE(read("configure/KVL4420.cfg").contains("T+000001"));
}

} // namespace
