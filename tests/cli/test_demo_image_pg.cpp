// kvlmp demo init, image and pg as programs, in fresh working directories.

#include "kvlmp_process.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

namespace {

using cli_test::KvlmpResult;

// Fixture that gives each test its own temporary folder and runs kvlmp with that folder as its
// working directory, so relative paths in the arguments resolve inside it; QTemporaryDir removes
// the folder when the test object is destroyed.
class KvlmpFiles : public ::testing::Test {
protected:
    // Starts the kvlmp program through cli_test::run_kvlmp in the fixture's folder and returns its
    // exit code and its captured standard output and standard error.
    KvlmpResult kvlmp(const QStringList& args) const {
        return cli_test::run_kvlmp(dir.path(), args);
    }
    QString path(const QString& relative) const { return dir.filePath(relative); }
    // ASSERT in a void helper returns only from the helper, not from the test, so a failed open or
    // short write records a fatal failure while the calling test goes on.
    void write(const QString& relative, const QByteArray& bytes) const {
        QFile f(path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    // EXPECT rather than ASSERT, because a helper that returns a value cannot use ASSERT; a file
    // that cannot be opened gives an empty array, and the failure message names the relative path.
    QByteArray read(const QString& relative) const {
        QFile f(path(relative));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << relative.toStdString();
        return f.readAll();
    }

    // Root of every file a test writes and of every path it passes to kvlmp.
    QTemporaryDir dir;
};

// Names only, without the folder, of the plain files in folder that match one wildcard, sorted by
// name; callers join each name back onto its folder.
QStringList files_in(const QString& folder, const QString& pattern) {
    return QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
}

// Builds a demo workspace, then checks it with kvlmp itself: every image with the image command,
// every configuration with pg encode, then the ISO, the MBR, the preload tree and the ini
// selections.
TEST_F(KvlmpFiles, DemoWorkspaceHoldsGoodImagesEncodableConfigsAndSettingsThatNameThem) {
    const KvlmpResult init = kvlmp({"demo", "init", "ws"});
    ASSERT_EQ(init.exit_code, 0) << init.err.toStdString();
    EXPECT_TRUE(init.out.contains("demo workspace ready in ws")) << init.out.toStdString();
    const QString ws = path("ws");

    // Firmware per series, golden per series, LED images: every one passes with a good CRC.
    struct Folder {
        // Folder under ws; "." is ws itself.
        QString sub;
        // Exact number of .bin files expected in that folder.
        int count;
        // Text the image command must print for this kind of image.
        const char* kind;
        // Text that shows the integrity check passed; for LED images the expected line is about
        // the length fitting the file, not a CRC.
        const char* crc;
    } folders[] = {{".", 11, "normal firmware", "crc:           good ("},
                   {"gdfw", 11, "golden firmware", "crc:           good ("},
                   {"led", 2, "LED image", "length fits the file"}};
    for (const Folder& folder : folders) {
        const QStringList images = files_in(ws + "/" + folder.sub, "*.bin");
        EXPECT_EQ(images.size(), folder.count) << folder.sub.toStdString();
        for (const QString& image : images) {
            // Prefixed with "ws/" because kvlmp runs in the fixture folder, not in ws; for "."
            // this gives "ws/./name.bin", which still resolves.
            const QString file = "ws/" + folder.sub + "/" + image;
            const KvlmpResult r = kvlmp({"image", file});
            EXPECT_EQ(r.exit_code, 0) << file.toStdString() << r.err.toStdString();
            EXPECT_TRUE(r.out.contains(folder.kind)) << r.out.toStdString();
            EXPECT_TRUE(r.out.contains(folder.crc)) << r.out.toStdString();
            // No demo image may exceed 512 KiB, 524288 bytes.
            EXPECT_LE(QFileInfo(path(file)).size(), 512 * 1024) << file.toStdString();
        }
    }
    // The version in this file name must match the version and build date that the image reports.
    EXPECT_TRUE(
        kvlmp({"image", "ws/fw_s03_v1.30.12.bin"}).out.contains("1.30.12 (built 2026.12.01)"));

    // One configuration file per chip family; each encodes, with a counting SERIAL.
    const QStringList configs = files_in(ws + "/configure", "*.cfg");
    EXPECT_EQ(configs.size(), 12);
    for (const QString& cfg : configs) {
        // Each output is named after its configuration, e.g. "KVL4410.cfg.pg" in the fixture
        // folder, so the twelve encodes neither overwrite one another nor touch the source files.
        const KvlmpResult r = kvlmp({"pg", "encode", "ws/configure/" + cfg, "--fw-version",
                                     "1.30.12", "--out", cfg + ".pg"});
        EXPECT_EQ(r.exit_code, 0) << cfg.toStdString() << r.err.toStdString();
        // The SERIAL value must end in "+", optional zeros and a 1, e.g. "SERIAL = KVL+000001", so
        // the counter starts at 1.
        EXPECT_TRUE(r.out.contains(QRegularExpression("\nSERIAL = \\S+\\+0*1\n")))
            << r.out.toStdString();
    }
    // Only the KVL4400B_CG family carries a CDROM_CFG element; the two KVL4410 families must not
    // have one.
    const QByteArray cdrom_family = read("ws/configure/KVL4400B_CG.cfg");
    EXPECT_TRUE(cdrom_family.contains("CDROM_CFG = 01 00 00 10 8c")) << cdrom_family.toStdString();
    EXPECT_FALSE(read("ws/configure/KVL4410.cfg").contains("CDROM_CFG"));
    EXPECT_FALSE(read("ws/configure/KVL4410B_CG.cfg").contains("CDROM_CFG"));

    const QByteArray iso = read("ws/demo.iso");
    // The file must reach past offset 0x8006 so that all five bytes read from 0x8001 exist;
    // otherwise mid() would return fewer bytes.
    ASSERT_GT(iso.size(), 0x8006);
    // ISO 9660 puts the identifier "CD001" at byte 1 of the first volume descriptor, which starts
    // at sector 16 of 2048 bytes, i.e. at 0x8000.
    EXPECT_EQ(iso.mid(0x8001, 5), QByteArray("CD001"));
    const QByteArray mbr = read("ws/shadow_mbr.img");
    ASSERT_GE(mbr.size(), 512);
    // Bytes 510 and 511 of a master boot record hold the 0x55 0xAA boot signature.
    EXPECT_EQ(mbr.mid(510, 2), QByteArray("\x55\xaa"));
    EXPECT_TRUE(QFileInfo::exists(path("ws/preload/docs/quickstart.txt")));

    // The settings select files that exist, and the demo job's steps.
    QSettings ini(path("ws/kvlmptool.ini"), QSettings::IniFormat);
    // Each selection key must name a path relative to ws, and that file must exist.
    for (const char* key : {"CfgSel", "FwFlashBinSel", "FwGoldenBinSel", "LedSel", "IsoSel",
                            "ImgSel", "PreloadSel"}) {
        const QString selected = ini.value(key).toString();
        EXPECT_FALSE(selected.isEmpty()) << key;
        EXPECT_TRUE(QFileInfo::exists(ws + "/" + selected)) << key << " " << selected.toStdString();
    }
    // Base 0 lets toUInt accept the "0x" prefix of the stored text; text that fails to parse gives
    // 0, which then fails the mask check below.
    const unsigned update = ini.value("MenuUpdate").toString().toUInt(nullptr, 0);
    // The value is masked first, so other bits may be set as well; only these must be present.
    EXPECT_EQ(update & 0x5502u, 0x5502u); // golden, firmware, PG, format, preload
    const unsigned pg = ini.value("MenuPG").toString().toUInt(nullptr, 0);
    EXPECT_EQ(pg & 0x10100u, 0x10100u); // serial increment, eFuse UUID
}

TEST_F(KvlmpFiles, DemoInitLeavesAFolderWithFilesAlone) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("ws"));
    write("ws/mine.txt", "keep");
    const KvlmpResult r = kvlmp({"demo", "init", "ws"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.contains("not an empty folder")) << r.err.toStdString();
    EXPECT_EQ(QDir(path("ws")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{"mine.txt"});
    // Without a folder name, demo init is also a usage error.
    EXPECT_EQ(kvlmp({"demo", "init"}).exit_code, 2);
}

TEST_F(KvlmpFiles, DecodedPageListsWhatTheEncoderWrote) {
    // CRLF line ends and eight elements, one per line.
    write("a.cfg", "U2PHY = 02 11 22 33 44\r\n"
                   "VID = 0x3f2d\r\n"
                   "PRODUCT = \"Demo Enclosure\"\r\n"
                   "SERIAL = \"SERIALNUMBER+00000042\"\r\n"
                   "SCSI_VENDOR = \"Oskavel\"\r\n"
                   "USB_SELF_PWR = yes\r\n"
                   "CDROM_CFG = 01 00 00 10 8c\r\n"
                   "CUSTOMIZED_FEATURE = 0x1122334455667788\r\n");
    const KvlmpResult encoded = kvlmp({"pg", "encode", "a.cfg", "--fw-version", "1.30.12"});
    ASSERT_EQ(encoded.exit_code, 0) << encoded.err.toStdString();
    // The first output line names the written page, which defaults to a.pg for a.cfg; each
    // following line lists one encoded element.
    QStringList listing = encoded.out_lines();
    ASSERT_FALSE(listing.isEmpty());
    EXPECT_TRUE(listing.takeFirst().contains("written to a.pg"));
    // With the header line taken off, eight lines remain, one per configuration line.
    EXPECT_EQ(listing.size(), 8);
    EXPECT_TRUE(listing.contains("VID = 0x3f2d")) << encoded.out.toStdString();

    const KvlmpResult decoded = kvlmp({"pg", "decode", "a.pg", "--fw-version", "1.30.12"});
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err.toStdString();
    const QStringList lines = decoded.out_lines();
    // The same elements in the same order, with the values the device would get.
    auto keys = [](const QStringList& l) {
        QStringList k;
        for (const QString& line : l)
            k << line.section(" = ", 0, 0);
        return k;
    };
    EXPECT_EQ(keys(lines), keys(listing));
    // The decoder shows values as the page holds them: quotes dropped, and "yes" as 0x01.
    for (const char* line : {"VID = 0x3f2d", "PRODUCT = Demo Enclosure", "USB_SELF_PWR = 0x01",
                             "CUSTOMIZED_FEATURE = 0x1122334455667788",
                             // The page carries the serial without its counter markers.
                             "SERIAL = SERIALNUMBER00000042"})
        EXPECT_TRUE(lines.contains(line)) << line << "\n" << decoded.out.toStdString();

    // An older firmware has room for 15 characters of serial number only.
    const KvlmpResult old =
        kvlmp({"pg", "encode", "a.cfg", "--fw-version", "1.20.0", "--out", "old.pg"});
    ASSERT_EQ(old.exit_code, 0) << old.err.toStdString();
    // Decoded without --fw-version; the 20-character serial "SERIALNUMBER00000042" is cut to its
    // first 15 characters, "SERIALNUMBER000".
    const KvlmpResult old_decoded = kvlmp({"pg", "decode", "old.pg"});
    EXPECT_TRUE(old_decoded.out.contains("SERIAL = SERIALNUMBER000\n"))
        << old_decoded.out.toStdString();
}

// Every bad input must exit with code 2 and an error text that names its cause; afterwards no page
// exists for nokeys.cfg, keys.cfg is unchanged and fifo.pg is still a FIFO.
TEST_F(KvlmpFiles, BadFilesAreInputErrorsWithAClearMessage) {
    write("short.bin", QByteArray(10, '\x36'));
    // Its first four bytes, read as magic, give 0x61616161, the value the expected message quotes.
    write("text.bin", QByteArray(4096, 'a'));
    write("empty.pg", QByteArray());
    // A page of 2048 zero bytes holds no element, just like an empty file.
    write("zeros.pg", QByteArray(2048, '\0'));
    // 4096 bytes is more than one parameter page can hold.
    write("big.pg", QByteArray(4096, '\x03'));
    write("nokeys.cfg", "NOT_A_KEY = 1\r\n");
    // A firmware image with one byte changed after its header.
    ASSERT_EQ(kvlmp({"demo", "init", "ws"}).exit_code, 0);
    QByteArray image = read("ws/fw_s03_v1.30.12.bin");
    ASSERT_GT(image.size(), 5000);
    // XOR with 0xFF inverts all eight bits, so the byte surely differs and the stored CRC no
    // longer matches.
    image[5000] = static_cast<char>(image[5000] ^ 0xFF);
    write("broken.bin", image);

    // An existing folder, used once as an --out target and once inside the alias
    // "./sub/../keys.cfg".
    QDir(dir.path()).mkdir("sub");
    // link.cfg points at keys.cfg, which does not exist yet; it resolves once keys.cfg is written
    // below.
    QFile::link(path("keys.cfg"), path("link.cfg"));
    // loop_a.cfg and loop_b.cfg point at each other, so resolving either name never reaches a
    // file.
    QFile::link(path("loop_b.cfg"), path("loop_a.cfg"));
    QFile::link(path("loop_a.cfg"), path("loop_b.cfg"));
    // A named pipe; opening it for reading would block until a writer appeared.
    ASSERT_EQ(::mkfifo(path("fifo.pg").toLocal8Bit().constData(), 0600), 0);
    write("keys.cfg", "VID = 0x5d2f\r\n");
    // Snapshot used after the cases to prove that no --out aimed at one of keys.cfg's names
    // overwrote it.
    const QByteArray keys = read("keys.cfg");

    struct Case {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"image", "missing.bin"}, "cannot be opened"},
        {{"image", "short.bin"}, "too short"},
        {{"image", "text.bin"}, "not a firmware or LED image (magic 0x61616161)"},
        {{"image", "broken.bin"}, "CRC check failed"},
        {{"image"}, "usage: kvlmp image FILE"},
        {{"pg", "decode", "missing.pg"}, "cannot be opened"},
        {{"pg", "decode", "empty.pg"}, "holds no parameter element"},
        {{"pg", "decode", "zeros.pg"}, "holds no parameter element"},
        {{"pg", "decode", "big.pg"}, "larger than a parameter page"},
        {{"pg", "encode", "missing.cfg"}, "no such configuration file"},
        {{"pg", "encode", "nokeys.cfg"}, "cannot be encoded"},
        {{"pg", "encode", "nokeys.cfg", "--fw-version", "1.2"}, "three numbers"},
        {{"pg", "translate", "x"}, "usage: kvlmp pg"},
        // The page must not replace the configuration it came from, under any of its names.
        {{"pg", "encode", "keys.cfg", "--out", "keys.cfg"}, "is the configuration file"},
        {{"pg", "encode", "keys.cfg", "--out", "./sub/../keys.cfg"}, "is the configuration file"},
        {{"pg", "encode", "keys.cfg", "--out", "link.cfg"}, "is the configuration file"},
        // A loop of links and a name too long are clear errors, not a crash.
        {{"pg", "encode", "loop_a.cfg"}, "cannot be used as a configuration file"},
        {{"pg", "encode", QString(300, 'n') + ".cfg"}, "cannot be used as a configuration file"},
        // A FIFO would block for ever, /dev/zero would never end.
        {{"pg", "decode", "fifo.pg"}, "not a regular file"},
        {{"pg", "decode", "/dev/zero"}, "not a regular file"},
        {{"image", "fifo.pg"}, "cannot be opened"},
        // The page goes only to a regular file or a new name: never over a FIFO or device node.
        {{"pg", "encode", "keys.cfg", "--out", "fifo.pg"}, "is a FIFO, not a regular file"},
        {{"pg", "encode", "keys.cfg", "--out", "sub"}, "is a folder, not a regular file"},
        {{"pg", "encode", "keys.cfg", "--out", "nowhere/k.pg"}, "in a folder that does not exist"},
    };
    for (const Case& c : cases) {
        const KvlmpResult r = kvlmp(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.says))
            << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
    }
    // Besides the error, the image command prints the stored CRC marked BAD on standard output.
    EXPECT_TRUE(kvlmp({"image", "broken.bin"}).out.contains(" BAD (stored"));
    // A configuration with no known key writes no page, not even an empty one.
    EXPECT_FALSE(QFileInfo::exists(path("nokeys.pg")));
    EXPECT_EQ(read("keys.cfg"), keys);
    EXPECT_TRUE(std::filesystem::is_fifo(path("fifo.pg").toStdString()));
}

} // namespace
