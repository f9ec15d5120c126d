// kvlmp run --barcode-serial on virtual bridges: one scanned serial per device from standard
// input, in device order; a device without its line fails before anything is written to it.

#include "kvlmp_fixture.h"

#include "imagegen/image_builder.h"

#include <QFile>

namespace {

// Two bridges of one model, so the devices differ only in their position.
const QString kTwoChips = "KVL4410B-CG,KVL4410B-CG";

class KvlmpBarcode : public Kvlmp {
protected:
    // Before each test writes a normal image 2.1.0 as fw.bin, a golden image 1.9.0 as golden.bin,
    // and run.cfg, whose SERIAL has a counter.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const bool golden : {false, true}) {
            imagegen::FirmwareImageSpec spec;
            spec.golden = golden;
            spec.version = golden ? FwVersionRecord{1, 9, 0, 0, 20250101}
                                  : FwVersionRecord{2, 1, 0, 0, 20250601};
            ASSERT_TRUE(imagegen::write_image_file(
                dir.filePath(golden ? "golden.bin" : "fw.bin").toStdString(),
                imagegen::build_firmware_image(spec)));
        }
        QFile cfg(dir.filePath("run.cfg"));
        ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
        // The counter "+000100" lets the tests check that scanned serials do not advance the
        // file's counter.
        cfg.write("VID = 0x5d2f\nPRODUCT = \"KVL Disk\"\nSERIAL = \"KVL+000100\"\n");
    }

    // kvlmp with `input` on its standard input.
    Result run_with_input(const QStringList& args, const QByteArray& input) const {
        // Allows 120000 ms and writes input to kvlmp's standard input.
        return cli_test::run_kvlmp(dir.path(), args, 120000, input);
    }

    // Writes firmware and page, with --barcode-serial, so each device reads its serial from one
    // line of standard input rather than from run.cfg's counter.
    static QStringList job_args() {
        return {"--simulate", kTwoChips,     "run",        "--steps",         "fw,pg",
                "--serial",   "--golden",    "--cfg",      "run.cfg",         "--fw",
                "fw.bin",     "--golden-fw", "golden.bin", "--barcode-serial"};
    }

    // The `info` block of each device, in device order.
    QStringList info_blocks() const {
        const Result info = kvlmp({"--simulate", kTwoChips, "info"});
        EXPECT_EQ(info.exit_code, 0) << info.err.toStdString();
        // Splits on the header each block starts with; SkipEmptyParts drops the empty piece before
        // the first header, leaving one entry per device.
        return info.out.split(QString(62, '*') + "Device : ", Qt::SkipEmptyParts);
    }
};

TEST_F(KvlmpBarcode, EachDeviceGetsItsLineAndTheFileCounterStays) {
    // The first line ends in CRLF and the second in LF; neither line end may become part of the
    // serial.
    const Result r = run_with_input(job_args(), "SCAN-A-0001\r\nSCANB0002\n");
    ASSERT_EQ(r.exit_code, 0) << r.out.toStdString() << r.err.toStdString();
    const QStringList lines = r.out_lines().filter("PHYSICALDRIVE");
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    EXPECT_TRUE(lines[0].contains(" PASS  SCAN-A-0001 ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(" PASS  SCANB0002 ")) << lines[1].toStdString();
    const QStringList blocks = info_blocks();
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_TRUE(blocks[0].contains("SCAN-A-0001")) << blocks[0].toStdString();
    EXPECT_TRUE(blocks[1].contains("SCANB0002")) << blocks[1].toStdString();
    QFile cfg(dir.filePath("run.cfg"));
    ASSERT_TRUE(cfg.open(QIODevice::ReadOnly));
    // run.cfg still holds 000100: the counter was not advanced.
    EXPECT_TRUE(cfg.readAll().contains("SERIAL = \"KVL+000100\""));
}

TEST_F(KvlmpBarcode, ADeviceWithoutItsLineFailsUntouched) {
    const QStringList before = info_blocks();
    ASSERT_EQ(before.size(), 2);
    // One line for two devices: the second device has no serial.
    const Result r = run_with_input(job_args(), "SCAN0001\n");
    EXPECT_EQ(r.exit_code, 1) << r.out.toStdString() << r.err.toStdString();
    const QStringList lines = r.out_lines().filter("PHYSICALDRIVE");
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    EXPECT_TRUE(lines[0].contains(" PASS  SCAN0001 ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(" FAIL ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains("No barcode serial number for this device."));
    EXPECT_TRUE(r.err.contains("no barcode serial line on standard input (line 2)"))
        << r.err.toStdString();
    const QStringList after = info_blocks();
    ASSERT_EQ(after.size(), 2);
    // Device 0 was written, so its block changed; device 1 must read exactly as before.
    EXPECT_NE(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
}

TEST_F(KvlmpBarcode, AnEmptyLineOrATooLongSerialFailsThatDevice) {
    const Result r = run_with_input(job_args(), "\n" + QByteArray(40, 'S') + "\n");
    EXPECT_EQ(r.exit_code, 1);
    const QStringList lines = r.out_lines().filter("PHYSICALDRIVE");
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    EXPECT_TRUE(lines[0].contains("No barcode serial number for this device."))
        << lines[0].toStdString();
    EXPECT_TRUE(r.err.contains("empty barcode serial line (line 1)")) << r.err.toStdString();
    // fw.bin is 2.1.0: its SERIAL holds 15 characters.
    EXPECT_TRUE(lines[1].contains("is not usable (ASCII, at most 15 characters)"))
        << lines[1].toStdString();
}

// Two scans that would give two devices one serial (cut to the firmware's width, or scanned
// twice) fail both devices before anything is written to them.
TEST_F(KvlmpBarcode, ScansThatWouldRepeatASerialFailBothDevicesUntouched) {
    struct Case {
        QByteArray input;
        QString cause;
    };
    // Cut to 15 characters, both 20-character scans become "ABCDEFGHIJKLMNO"; the second case
    // scans one serial twice.
    const Case cases[] = {
        {"ABCDEFGHIJKLMNOP0001\nABCDEFGHIJKLMNOP0002\n", "at most 15 characters"},
        {"SCAN0007\nSCAN0007\r\n", "was scanned for "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        const QStringList before = info_blocks();
        ASSERT_EQ(before.size(), 2);
        const Result r = run_with_input(job_args() << "--csv", c.input);
        EXPECT_EQ(r.exit_code, 1) << r.out.toStdString() << r.err.toStdString();
        const QStringList lines = r.out_lines().filter("PHYSICALDRIVE");
        ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
        for (const QString& line : lines) {
            EXPECT_TRUE(line.contains(" FAIL ")) << line.toStdString();
            EXPECT_TRUE(line.contains(c.cause)) << line.toStdString();
        }
        // Neither device was written, so both blocks match the snapshot.
        EXPECT_EQ(info_blocks(), before);
    }
}

// What the table, the records and the chip say is what was scanned, counter markers and all.
TEST_F(KvlmpBarcode, AScannedSerialIsWrittenExactlyAsScanned) {
    // "+" and "0x" are kept as scanned, not read as a counter marker or as hex.
    const Result r = run_with_input(job_args(), "SN+1\nSN0x41\n");
    ASSERT_EQ(r.exit_code, 0) << r.out.toStdString() << r.err.toStdString();
    const QStringList lines = r.out_lines().filter("PHYSICALDRIVE");
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    EXPECT_TRUE(lines[0].contains(" PASS  SN+1 ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(" PASS  SN0x41 ")) << lines[1].toStdString();
    const Result decoded = kvlmp({"--simulate", kTwoChips, "--json", "info"});
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err.toStdString();
    EXPECT_TRUE(decoded.out.contains("\"SN+1\"")) << decoded.out.toStdString();
    EXPECT_TRUE(decoded.out.contains("\"SN0x41\"")) << decoded.out.toStdString();
}

} // namespace
