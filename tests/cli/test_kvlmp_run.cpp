// kvlmp run as a program on virtual bridges: a whole firmware and PG job, its records, and the
// refusals that leave every device untouched.

#include "kvlmp_fixture.h"

#include "imagegen/image_builder.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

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

TEST_F(KvlmpRun, AFailedDeviceExitsWithOneAndSaysWhy) {
    // A fresh chip has no normal firmware to switch to, and none is selected.
    const Result r =
        kvlmp({"--simulate", "KVL4410B-CG", "run", "--steps", "pg", "--cfg", "run.cfg"});
    EXPECT_EQ(r.exit_code, 1) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(" FAIL  KVL+000101 ")) << r.out.toStdString();
    EXPECT_TRUE(
        r.out.contains("Direct boot to flash disk failed. (Write change boot info failed.)"))
        << r.out.toStdString();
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
