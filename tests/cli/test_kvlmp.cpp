// kvlmp as a program: list and info on virtual bridges in a fresh working directory.

#include "imagegen/image_builder.h"
#include "osk_cmd.h"
#include "sim/bus.h"
#include "sim/state_store.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "kvlmp_fixture.h"

namespace {

// "track=0x..." of every line.
QStringList track_ids(const Result& r) {
    QStringList ids;
    // Eight lowercase hex digits after "track="; a line without a match adds an empty string, so
    // the list keeps one entry per line.
    const QRegularExpression track(QStringLiteral("track=(0x[0-9a-f]{8})"));
    for (const QString& line : r.out_lines())
        ids << track.match(line).captured(1);
    return ids;
}

// Two separate runs over the same simulated bus must print identical lines and track ids that are
// never zero.
TEST_F(Kvlmp, ListShowsThreeBridgesWithStableTrackIds) {
    const Result first = kvlmp({"--simulate", "3", "list"});
    ASSERT_EQ(first.exit_code, 0) << first.err.toStdString();
    const QStringList lines = first.out_lines();
    ASSERT_EQ(lines.size(), 3) << first.out.toStdString();
    // Group 1 is the index, group 2 the drive number in the path, group 3 the number after "#" and
    // group 4 the drive= field.
    const QRegularExpression line(QStringLiteral(
        R"(^(\d)  \\\\\.\\PHYSICALDRIVE(\d)  \[Port\d\] : Oskavel \S+ #(\d)  chip=0x[0-9a-f]{4} )"
        R"(model=KVL\S+ type=\S.* track=0x[0-9a-f]{8} uuid=0x[0-9a-f]{8} drive=(\d) )"
        R"(interface=\\\\\?\\sim#disk#dev\d#\{53f56307-b6bf-11d0-94f2-00a0c91efb8b\}$)"));
    for (int i = 0; i < 3; ++i) {
        const auto m = line.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        // Both the index and the "#" number must equal the line's position, counting from 0.
        EXPECT_EQ(m.captured(1).toInt(), i);
        EXPECT_EQ(m.captured(3).toInt(), i);
        EXPECT_EQ(m.captured(2), m.captured(4)); // the drive number of the path
    }
    const QStringList ids = track_ids(first);
    EXPECT_FALSE(ids.contains(QStringLiteral("0x00000000")));

    // A second process in the same folder must give the same ids, so they do not change from one
    // run to the next.
    const Result second = kvlmp({"--simulate", "3", "list"});
    ASSERT_EQ(second.exit_code, 0) << second.err.toStdString();
    EXPECT_EQ(track_ids(second), ids);
    EXPECT_EQ(second.out, first.out);

    // kvlmp writes log.txt in its working directory, starting with a header line that carries the
    // program version.
    QFile log(dir.filePath(QStringLiteral("log.txt")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readLine().startsWith("----------- kvlmp [v1.15.8.0119] "));
}

TEST_F(Kvlmp, ListAsJsonGivesOneObjectPerDevice) {
    // Models can be named instead of a count; list --json prints one JSON object per line, in the
    // order given.
    const Result r = kvlmp({"--simulate", "KVL4410B-CG,KVL4420-VAA-CG", "list", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    const QStringList lines = r.out_lines();
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject second = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    EXPECT_EQ(second[QStringLiteral("index")].toInt(), 1);
    EXPECT_EQ(second[QStringLiteral("model")].toString(), QStringLiteral("KVL4420-VAA-CG"));
    // Index 1 is PHYSICALDRIVE2: drive numbers here start at 1 while indexes start at 0.
    EXPECT_EQ(second[QStringLiteral("path")].toString(), QStringLiteral("\\\\.\\PHYSICALDRIVE2"));
    EXPECT_EQ(second[QStringLiteral("drive_number")].toInt(), 2);
    EXPECT_GT(second[QStringLiteral("track_id")].toDouble(), 0);
    EXPECT_TRUE(second[QStringLiteral("ic_uuid")].isDouble());
    EXPECT_TRUE(second[QStringLiteral("interface_path")].toString().startsWith("\\\\?\\sim#disk#"));
    EXPECT_EQ(second[QStringLiteral("chip_id")].toInt(), 18);
}

// A state folder whose first bridge runs firmware 1.2.3 with a parameter page that names VID,
// PID and a serial number.
void prepare_state_with_page(const std::filesystem::path& state) {
    // 1 MiB of 0xFF, the value of erased flash.
    std::vector<std::uint8_t> flash(1u << 20, 0xFF);
    imagegen::FirmwareImageSpec spec;
    spec.series = 3;
    spec.version = {1, 2, 3, 0, 20240131};
    imagegen::place_firmware(flash, imagegen::build_firmware_image(spec), true);
    const std::vector<std::uint8_t> page = {0x03, 0x2f, 0x5d, 0x04, 0x01, 0x44, 0x07, 0x08,
                                            0x03, 'S',  0x00, 'N',  0x00, '1',  0x00, 0x00};
    // The page is copied to the low 24 bits of CONF_PAGE_ADDRESS plus CONF_PG_OFFSET, used as an
    // offset into the flash array.
    std::copy(page.begin(), page.end(),
              flash.begin() + (CONF_PAGE_ADDRESS & 0xFFFFFF) + CONF_PG_OFFSET);
    sim::BusOptions options;
    // The bus records its bridges in the state store at state, which is how a later kvlmp
    // --simulate run in the same folder finds this bridge as device 0.
    options.state = std::make_shared<sim::StateStore>(state);
    sim::Bus bus(options);
    sim::BridgeConfig cfg;
    cfg.model = "KVL4410B-CG";
    cfg.flash_image = flash;
    // Only this first bridge gets the prepared flash; the other simulated bridges show boot mode
    // Rom and firmware 0.0.0, as the info test expects.
    bus.add_bridge(cfg);
}

TEST_F(Kvlmp, InfoPrintsTheDumpTextOfEveryDevice) {
    prepare_state_with_page(state_dir());
    const Result r = kvlmp({"--simulate", "3", "info"});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    const QString stars(62, '*');
    // Every device block starts with a line of 62 stars followed by "Device : [Port", so three
    // headers mean three devices.
    EXPECT_EQ(count(r.out, stars + "Device : [Port"), 3) << r.out.toStdString();
    EXPECT_EQ(count(r.out, QStringLiteral("\nDisconn_ForceUSB2 : ")), 3);
    // The first block lists the page's items in order after its header; U2PHY and U3PHY show n/a,
    // and VID and PID follow.
    EXPECT_TRUE(r.out.startsWith(stars + "Device : [Port1] : Oskavel KVL4410B-CG #0\n" + stars +
                                 "\nU2PHY : n/a\nU3PHY : n/a\nVID : 0x5d2f\nPID : 0x4401\n"))
        << r.out.left(400).toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("\nSERIAL : \"SN1\"\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("\nBoot Mode : Flash\nFW Ver : 1.2.3\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("\nBoot Mode : Rom\nFW Ver : 0.0.0\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("\nUUID : n/a\n")));
    // The text output ends with blank lines after the last block.
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("\n\n\n\n")));
    EXPECT_FALSE(r.out.contains(QStringLiteral("Print FlashInf"))); // results only
}

TEST_F(Kvlmp, InfoOfOneDeviceByIndexOrPath) {
    prepare_state_with_page(state_dir());
    const Result by_index = kvlmp({"--simulate", "2", "info", "0"});
    ASSERT_EQ(by_index.exit_code, 0) << by_index.err.toStdString();
    EXPECT_EQ(count(by_index.out, QStringLiteral("Device : ")), 1);
    EXPECT_TRUE(by_index.out.contains(QStringLiteral("#0\n")));

    // The lowercase "physicaldrive2" still selects index 1, and --json may come before the
    // command.
    const Result by_path = kvlmp({"--simulate", "2", "--json", "info", "\\\\.\\physicaldrive2"});
    ASSERT_EQ(by_path.exit_code, 0) << by_path.err.toStdString();
    const QStringList lines = by_path.out_lines();
    ASSERT_EQ(lines.size(), 1);
    const QJsonObject o = QJsonDocument::fromJson(lines[0].toUtf8()).object();
    EXPECT_EQ(o[QStringLiteral("index")].toInt(), 1);
    const QJsonObject info = o[QStringLiteral("info")].toObject();
    EXPECT_EQ(info[QStringLiteral("boot_mode")].toString(), QStringLiteral("Rom"));
    EXPECT_EQ(info[QStringLiteral("drive_letter")].toString(), QStringLiteral("n/a"));
    // The JSON form lists every item as an array entry, 51 for this device.
    EXPECT_EQ(info[QStringLiteral("items")].toArray().size(), 51);

    const Result json_first = kvlmp({"--simulate", "2", "--json", "info", "0"});
    const QJsonObject first =
        QJsonDocument::fromJson(json_first.out_lines().value(0).toUtf8()).object();
    const QJsonArray items =
        first[QStringLiteral("info")].toObject()[QStringLiteral("items")].toArray();
    ASSERT_GE(items.size(), 3);
    // VID is the third item, after U2PHY and U3PHY, as in the text form.
    EXPECT_EQ(items[2].toObject()[QStringLiteral("key")].toString(), QStringLiteral("VID"));
    EXPECT_EQ(items[2].toObject()[QStringLiteral("text")].toString(), QStringLiteral("0x5d2f"));

    // An index beyond the device count exits with code 3 and prints nothing on standard output.
    const Result missing = kvlmp({"--simulate", "2", "info", "7"});
    EXPECT_EQ(missing.exit_code, 3);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("no device with index 7")))
        << missing.err.toStdString();
    EXPECT_TRUE(missing.out.isEmpty());
}

struct UsageCase {
    QStringList args;
    const char* says;
};

TEST_F(Kvlmp, UsageErrorsExitWithTwoAndSayWhy) {
    const UsageCase cases[] = {
        {{"--simulate", "1", "frobnicate"}, "unknown command \"frobnicate\""},
        {{"--simulate", "1", "list", "extra"}, "list takes no arguments"},
        {{"--sim-state", "x", "list"}, "--sim-state needs --simulate"},
        {{"--sim-faults", "io=0.1", "list"}, "--sim-faults needs --simulate"},
        {{"--simulate", "1", "--sim-faults", "io=2", "list"}, "rate of io \"2\""},
        {{"--simulate", "KVL9", "list"}, "Valid models:"},
        {{"--simulate"}, "--simulate"},
        {{"--simulate", "1", "info", "0", "1"}, "usage: kvlmp info [DEV]"},
        {{"--loud", "list"}, "unknown option \"--loud\""},
        {{}, "usage: kvlmp"},
    };
    for (const UsageCase& c : cases) {
        const Result r = kvlmp(c.args);
        EXPECT_EQ(r.exit_code, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says)))
            << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
    }
    // None of the usage errors left a sim-devices folder behind in the working directory.
    EXPECT_FALSE(QDir(dir.path()).exists(QStringLiteral("sim-devices")));

    const Result help = kvlmp({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("\n  list ")));
    EXPECT_TRUE(help.out.contains(QStringLiteral("\n  info [DEV] ")));
}

TEST_F(Kvlmp, SenseDumpsOfInjectedFaultsStayOffStandardOutput) {
    // Without --verbose the sense lines of a command other than run stay in log.txt.
    const Result r = kvlmp(
        {"--verbose", "--simulate", "3", "--sim-faults", "seed=5,sense=0.2", "--json", "info"});
    // Only a non-negative exit code is required, since injected faults may make devices fail.
    EXPECT_GE(r.exit_code, 0) << r.err.toStdString();
    // With --verbose the sense dumps go to standard error, so every standard output line still
    // parses as JSON.
    EXPECT_TRUE(r.err.contains(QStringLiteral("Sense Info: "))) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("Sense Info"))) << r.out.toStdString();
    for (const QString& line : r.out_lines())
        EXPECT_FALSE(QJsonDocument::fromJson(line.toUtf8()).isNull()) << line.toStdString();
    // Only sense faults were asked for, so the summary must show at least one sense fault and zero
    // of every other kind.
    const QRegularExpression counts(
        QStringLiteral("faults injected: io 0, sense [1-9]\\d*, flip 0, hang 0, noreturn 0, "
                       "bootmode 0\n"));
    EXPECT_TRUE(counts.match(r.err).hasMatch()) << r.err.toStdString();
}

TEST_F(Kvlmp, StateFolderInUseIsRefusedWithTheSimulationsMessage) {
    // Holding a StateStore on the same folder for the whole test makes kvlmp's own store fail to
    // open that folder.
    sim::StateStore held(state_dir());
    const Result r = kvlmp({"--simulate", "1", "list"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("is in use by another process")))
        << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
}

} // namespace
