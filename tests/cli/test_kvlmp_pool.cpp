// A production line on virtual bridges: kvlmp stations taking serials from one pool (SQLite
// and PostgreSQL), the supervisor's pool and records commands, and the pool's failure rules.

#include "kvlmp_fixture.h"
#include "pool_test_db.h"

#include "imagegen/image_builder.h"
#include "pool_database.h"
#include "pool_url.h"
#include "serial_pool.h"
#include "test_paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <array>
#include <fstream>
#include <map>
#include <set>

namespace {

using pool_test::Backend;

// Every virtual bridge uses this model, and pool records are expected to report it in their
// "model" field.
const QString kChip = "KVL4410B-CG";

// chips(3) gives three copies of kChip joined by commas, one entry per virtual bridge for
// --simulate; chips(0) gives an empty string.
QString chips(int n) {
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << kChip;
    return list.join(',');
}

// One station: its own working folder (ini, files, virtual bridges).
struct Station {
    // The folder is removed when the Station is destroyed, so each Station in an array gets a
    // separate working folder.
    QTemporaryDir dir;

    // This writes a firmware image, which records later report as "2.1.0", and run.cfg. ASSERTs
    // here only leave prepare(), so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void prepare() {
        ASSERT_TRUE(dir.isValid());
        imagegen::FirmwareImageSpec spec;
        spec.version = {2, 1, 0, 0, 20250601};
        ASSERT_TRUE(imagegen::write_image_file(dir.filePath("fw.bin").toStdString(),
                                               imagegen::build_firmware_image(spec)));
        QFile cfg(dir.filePath("run.cfg"));
        ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
        // The file's counter stands at KVL+000100, so "pool init --from-cfg" makes KVL+000101 the
        // first serial, as init_series checks.
        cfg.write("VID = 0x5d2f\nPRODUCT = \"KVL Disk\"\nSERIAL = \"KVL+000100\"\n");
    }
    // Returns an empty string when the file cannot be opened. It is used to see the counter
    // rewritten, or to prove a refused run left the file unchanged.
    QString cfg_text() const {
        QFile cfg(dir.filePath("run.cfg"));
        return cfg.open(QIODevice::ReadOnly) ? QString::fromUtf8(cfg.readAll()) : QString();
    }
    // Refusal tests check that this folder does not exist, to prove no virtual bridge was created.
    QString state() const { return dir.filePath("sim-devices"); }
};

// Only lines starting with '{' are parsed, so human-readable lines mixed into the output are
// skipped. A line that fails to parse yields an empty object.
std::vector<QJsonObject> json_lines(const QString& text) {
    std::vector<QJsonObject> objects;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith('{'))
            objects.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
    }
    return objects;
}

// Serials issued so far by series "line1" of a pool; -1 when it cannot be read.
qint64 issued_so_far(const QString& url) {
    PoolUrl parsed;
    QString error;
    PoolDatabase db;
    SeriesStatus status;
    // Any failure, whether parsing the URL, opening the database or reading the series, gives -1.
    // A test comparing with 0 or 2 therefore fails, rather than passing, on an unreadable pool.
    if (!PoolUrl::parse(url, &parsed, &error) || !db.open(parsed, &error) ||
        !SerialPool(db).series_status("line1", &status, &error))
        return -1;
    return status.issued;
}

// Every TEST_P runs once per backend. SetUp creates that backend's pool in db and prepares the
// default station before each test body.
class KvlmpPool : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        KVL_CREATE_TEST_POOL(db, GetParam());
        ASSERT_NO_FATAL_FAILURE(station.prepare());
    }

    Result kvlmp_in(const Station& s, const QStringList& args) const {
        return cli_test::run_kvlmp(s.dir.path(), args, 300000);
    }

    // run.cfg is resolved in the default station's folder, so the series starts at KVL+000101
    // whichever station later draws from it.
    void init_series(const QString& url) {
        const Result r =
            kvlmp_in(station, {"pool", "init", url, "--series", "line1", "--from-cfg", "run.cfg"});
        ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("first serial KVL+000101")) << r.err.toStdString();
    }

    // The arguments simulate N bridges with state in the station's sim-devices folder and run
    // steps fw,pg in parallel, with the UUID written and serials drawn from the pool under the
    // given station name.
    static QStringList run_args(const Station& s, int devices, const QString& url,
                                const QString& name) {
        return {"--simulate", chips(devices), "--sim-state", s.state(), "run",       "--steps",
                "fw,pg",      "--fw",         "fw.bin",      "--cfg",   "run.cfg",   "--uuid",
                "--parallel", "--no-golden",  "--pool",      url,       "--station", name};
    }

    // The user UUID burnt into each virtual bridge's eFuse, by IC uuid (hex).
    static std::map<QString, QString> efuse_uuids(const Station& s) {
        // The map is keyed by IC uuid. A dev* folder without efuse.bin, or with fewer than 0x100
        // bytes, is skipped.
        std::map<QString, QString> uuids;
        for (const QString& dev : QDir(s.state()).entryList({"dev*"}, QDir::Dirs)) {
            QFile file(s.state() + "/" + dev + "/efuse.bin");
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray e = file.readAll();
            if (e.size() < 0x100)
                continue;
            // The cast to quint8 keeps bytes of 0x80 and above from being sign-extended before
            // shifting.
            const auto byte = [&](int i) { return static_cast<quint8>(e[i]); };
            // The four bytes 0xFC to 0xFF are read little-endian. For example, the bytes 78 56 34
            // 12 give "12345678", which records compare with their ic_uuid.
            const QString ic = QString::asprintf("%08x", byte(0xFC) | byte(0xFD) << 8 |
                                                             byte(0xFE) << 16 | byte(0xFF) << 24);
            // Sixteen bytes from offset 0x80 become 32 hex digits, which are split 8-4-4-4-12 into
            // the usual UUID form.
            const QByteArray user = e.mid(0x80, 16).toHex();
            uuids[ic] =
                QString("%1-%2-%3-%4-%5")
                    .arg(QString(user.mid(0, 8)), QString(user.mid(8, 4)), QString(user.mid(12, 4)),
                         QString(user.mid(16, 4)), QString(user.mid(20, 12)));
        }
        return uuids;
    }

    pool_test::TestPoolDb db;
    Station station;
};

TEST_P(KvlmpPool, AStationTakesItsSerialsFromThePoolAndRecordsEveryDevice) {
    ASSERT_NO_FATAL_FAILURE(init_series(db.url()));
    // Four bridges take KVL+000101 to KVL+000104, and each serial must appear exactly once in the
    // output.
    const Result r = kvlmp_in(station, run_args(station, 4, db.url(), "st-A"));
    ASSERT_EQ(r.exit_code, 0) << r.out.toStdString() << r.err.toStdString();
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(r.out.count(QString("KVL+00010%1").arg(i)), 1) << r.out.toStdString();
    // The file's counter follows the pool's serials: back on the file's counter (--no-pool), the
    // station goes on after them instead of issuing KVL+000101 again.
    EXPECT_TRUE(station.cfg_text().contains("SERIAL = \"KVL+000104\""))
        << station.cfg_text().toStdString();
    // A separate state folder gives a fresh bridge. With --no-pool and --inc-serial, the bridge
    // takes the file's counter plus one, 104 + 1 = KVL+000105.
    const Result alone = kvlmp_in(
        station, {"--simulate", chips(1), "--sim-state", station.dir.filePath("other-devices"),
                  "run", "--steps", "fw,pg", "--fw", "fw.bin", "--cfg", "run.cfg", "--no-uuid",
                  "--no-golden", "--inc-serial", "--no-pool"});
    ASSERT_EQ(alone.exit_code, 0) << alone.out.toStdString() << alone.err.toStdString();
    EXPECT_TRUE(alone.out.contains(" PASS  KVL+000105 ")) << alone.out.toStdString();

    // The pool still offers KVL+000105 next, because the --no-pool run never told it about that
    // serial. Issued and used are 4, and none are void.
    const Result status = kvlmp_in(station, {"--json", "pool", "status", db.url()});
    ASSERT_EQ(status.exit_code, 0) << status.err.toStdString();
    const std::vector<QJsonObject> series = json_lines(status.out);
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(series[0]["series"].toString(), "line1");
    EXPECT_EQ(series[0]["next_serial"].toString(), "KVL+000105");
    EXPECT_EQ(series[0]["issued"].toInt(), 4);
    EXPECT_EQ(series[0]["used"].toInt(), 4);
    EXPECT_EQ(series[0]["void"].toInt(), 0);

    // The records match what the devices hold: their pages' serials and their eFuse UUIDs.
    const Result records = kvlmp_in(station, {"records", db.url(), "--json"});
    ASSERT_EQ(records.exit_code, 0) << records.err.toStdString();
    const std::vector<QJsonObject> rows = json_lines(records.out);
    ASSERT_EQ(rows.size(), 4u) << records.out.toStdString();
    // info lists what each of the four bridges holds, so the records can be compared with the
    // written pages.
    const Result info =
        kvlmp_in(station, {"--simulate", chips(4), "--sim-state", station.state(), "info"});
    const std::map<QString, QString> efuse = efuse_uuids(station);
    ASSERT_EQ(efuse.size(), 4u);
    for (const QJsonObject& row : rows) {
        EXPECT_EQ(row["station"].toString(), "st-A");
        EXPECT_EQ(row["result"].toString(), "PASS");
        EXPECT_EQ(row["model"].toString(), kChip);
        EXPECT_EQ(row["steps"].toString(), "fw,pg");
        EXPECT_EQ(row["firmware"].toString(), "2.1.0");
        // The record carries "KVL+000103" while the page holds "KVL000103", so the '+' is removed
        // before searching info's output.
        const QString page = row["serial"].toString().remove('+');
        EXPECT_TRUE(info.out.contains(QString("SERIAL : \"%1\"").arg(page))) << page.toStdString();
        const auto it = efuse.find(row["ic_uuid"].toString());
        ASSERT_NE(it, efuse.end()) << row["ic_uuid"].toString().toStdString();
        EXPECT_EQ(row["efuse_uuid"].toString(), it->second);
    }
    // The CSV output holds exactly one heading line and the single row for the requested serial.
    const Result one = kvlmp_in(station, {"records", db.url(), "--serial", "KVL+000103", "--csv"});
    ASSERT_EQ(one.exit_code, 0);
    ASSERT_EQ(one.out_lines().size(), 2) << one.out.toStdString();
    EXPECT_TRUE(one.out_lines()[0].startsWith("time,station,ic_uuid,"));
    EXPECT_TRUE(one.out_lines()[1].contains(",KVL+000103,")) << one.out.toStdString();
    const Result later = kvlmp_in(station, {"records", db.url(), "--since", "2999-01-01"});
    ASSERT_EQ(later.exit_code, 0);
    EXPECT_EQ(later.out_lines().size(), 1) << later.out.toStdString(); // the heading only
}

// With a lease the station takes a block at once and its serials from its journal; with the
// pool out of reach it goes on from the lease and says so, and sends everything once it is back.
TEST_P(KvlmpPool, AStationWithALeaseGoesOnWhileThePoolIsUnreachable) {
    ASSERT_NO_FATAL_FAILURE(init_series(db.url()));
    // --lease 8 makes the first job take eight serials at once, though only two devices use them,
    // and keep them in lease_journal.sqlite in the station folder.
    const Result first =
        kvlmp_in(station, run_args(station, 2, db.url(), "st-L") + QStringList{"--lease", "8"});
    ASSERT_EQ(first.exit_code, 0) << first.out.toStdString() << first.err.toStdString();
    EXPECT_TRUE(first.out.contains(" PASS  KVL+000101 ")) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains(" PASS  KVL+000102 ")) << first.out.toStdString();
    EXPECT_TRUE(QFile::exists(station.dir.filePath("lease_journal.sqlite")));
    Result status = kvlmp_in(station, {"pool", "status", db.url()});
    ASSERT_EQ(status.exit_code, 0) << status.err.toStdString();
    EXPECT_TRUE(status.out.contains("st-L")) << status.out.toStdString();
    std::vector<QJsonObject> lines =
        json_lines(kvlmp_in(station, {"--json", "pool", "status", db.url()}).out);
    // The JSON status has the series line first and the station's lease line second; awaiting is 8
    // leased minus 2 used = 6.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["issued"].toInt(), 8);
    EXPECT_EQ(lines[0]["used"].toInt(), 2);
    EXPECT_EQ(lines[1]["station"].toString(), "st-L");
    EXPECT_EQ(lines[1]["leased"].toInt(), 8);
    EXPECT_EQ(lines[1]["awaiting"].toInt(), 6);

    // The pool out of reach: a URL where no pool answers (the journal is bound to the pool
    // itself, not to its address).
    const QString away = GetParam() == Backend::Sqlite
                             ? "sqlite:" + station.dir.filePath("gone/pool.sqlite")
                             : "postgresql://kvl@/postgres?host=" + station.dir.filePath("none");
    // This run names the series explicitly and reaches no pool. It must still pass, taking
    // KVL+000103 and KVL+000104 from the leased block, and report the six serials left.
    const Result offline = kvlmp_in(station, {"--simulate",
                                              chips(2),
                                              "--sim-state",
                                              station.dir.filePath("more-devices"),
                                              "run",
                                              "--steps",
                                              "fw,pg",
                                              "--fw",
                                              "fw.bin",
                                              "--cfg",
                                              "run.cfg",
                                              "--no-uuid",
                                              "--no-golden",
                                              "--pool",
                                              away,
                                              "--series",
                                              "line1",
                                              "--station",
                                              "st-L",
                                              "--lease",
                                              "8"});
    ASSERT_EQ(offline.exit_code, 0) << offline.out.toStdString() << offline.err.toStdString();
    EXPECT_TRUE(offline.err.contains("pool unreachable: 6 serials left in the lease"))
        << offline.err.toStdString();
    EXPECT_TRUE(offline.out.contains(" PASS  KVL+000103 ")) << offline.out.toStdString();
    EXPECT_TRUE(offline.out.contains(" PASS  KVL+000104 ")) << offline.out.toStdString();
    // The pool still counts 2 used, because nothing from the offline run has been sent yet.
    lines = json_lines(kvlmp_in(station, {"--json", "pool", "status", db.url()}).out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["used"].toInt(), 2);

    // Back: the next job sends what the journal kept, once.
    const Result back = kvlmp_in(station, {"--simulate",
                                           chips(1),
                                           "--sim-state",
                                           station.dir.filePath("last-devices"),
                                           "run",
                                           "--steps",
                                           "fw,pg",
                                           "--fw",
                                           "fw.bin",
                                           "--cfg",
                                           "run.cfg",
                                           "--no-uuid",
                                           "--no-golden",
                                           "--pool",
                                           db.url(),
                                           "--series",
                                           "line1",
                                           "--station",
                                           "st-L",
                                           "--lease",
                                           "8"});
    // The journal's two offline results plus this device are sent: used becomes 2 + 2 + 1 = 5, and
    // exactly five records exist, none of them duplicated.
    ASSERT_EQ(back.exit_code, 0) << back.out.toStdString() << back.err.toStdString();
    EXPECT_TRUE(back.out.contains(" PASS  KVL+000105 ")) << back.out.toStdString();
    lines = json_lines(kvlmp_in(station, {"--json", "pool", "status", db.url()}).out);
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0]["used"].toInt(), 5);
    const Result records = kvlmp_in(station, {"records", db.url(), "--json"});
    EXPECT_EQ(json_lines(records.out).size(), 5u) << records.out.toStdString();
}

// Four processes are started before any is awaited, so they draw from the pool at the same time. 4
// × 8 devices must give KVL+000101 to KVL+000132, with no gap and no repeat.
TEST_P(KvlmpPool, FourStationsOfEightDevicesGetThirtyTwoConsecutiveSerials) {
    ASSERT_NO_FATAL_FAILURE(init_series(db.url()));
    std::array<Station, 4> stations;
    // The processes are started directly rather than through run_kvlmp so that they run
    // concurrently.
    std::array<QProcess, 4> runs;
    for (int i = 0; i < 4; ++i) {
        ASSERT_NO_FATAL_FAILURE(stations[i].prepare());
        runs[i].setWorkingDirectory(stations[i].dir.path());
        runs[i].start(QString::fromStdString(kvl::test::program("kvlmp")),
                      run_args(stations[i], 8, db.url(), QString("station-%1").arg(i)));
    }
    std::set<QString> serials;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(runs[i].waitForFinished(600000));
        const QString out = QString::fromUtf8(runs[i].readAllStandardOutput());
        EXPECT_EQ(runs[i].exitCode(), 0)
            << out.toStdString() << runs[i].readAllStandardError().toStdString();
        for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
            const QStringList cells = line.split(' ', Qt::SkipEmptyParts);
            // A result line has PASS as its second word and the serial as its third. Inserting
            // into a set catches any serial printed twice across the stations.
            if (cells.size() >= 3 && cells[1] == "PASS") {
                EXPECT_TRUE(serials.insert(cells[2]).second) << "twice: " << line.toStdString();
            }
        }
    }
    ASSERT_EQ(serials.size(), 32u);
    // v=101 gives "KVL+000101". The fixed "000" prefix fits this range of three-digit numbers.
    for (int v = 101; v <= 132; ++v)
        EXPECT_EQ(serials.count(QString("KVL+000%1").arg(v)), 1u) << v;

    // The default station serves only as the working folder for the records query. Each of the
    // four station names must own eight PASS rows.
    const Result records = kvlmp_in(station, {"records", db.url(), "--json"});
    ASSERT_EQ(records.exit_code, 0) << records.err.toStdString();
    std::map<QString, int> perStation;
    for (const QJsonObject& row : json_lines(records.out)) {
        EXPECT_EQ(row["result"].toString(), "PASS");
        ++perStation[row["station"].toString()];
    }
    ASSERT_EQ(perStation.size(), 4u);
    for (const auto& [name, count] : perStation)
        EXPECT_EQ(count, 8) << name.toStdString();
}

TEST_P(KvlmpPool, AFailingDeviceVoidsItsSerialAndTheNextDeviceGetsTheNextOne) {
    ASSERT_NO_FATAL_FAILURE(init_series(db.url()));
    // Both jobs share one state folder, so the setup runs below prepare the same two bridges that
    // the pool job then uses.
    const QStringList sim = {"--simulate", chips(2), "--sim-state", station.state()};
    // Both chips get a normal firmware; the second one its eFuse UUID as well, so that it fails
    // the pool job's UUID (eFuse programs once) right after its page is written.
    for (const QStringList& setup : {QStringList{"run", "0", "--steps", "fw"},
                                     QStringList{"run", "1", "--steps", "fw,pg", "--uuid"}})
        ASSERT_EQ(kvlmp_in(station, sim + setup +
                                        QStringList{"--fw", "fw.bin", "--cfg", "run.cfg",
                                                    "--no-golden", "--no-pool"})
                      .exit_code,
                  0);
    // This is a page-only job taking serials from the pool, with the UUID step added or dropped
    // per run.
    const QStringList pg = {"run",     "--steps", "pg",     "--serial",    "--cfg",
                            "run.cfg", "--fw",    "fw.bin", "--no-golden", "--no-force-disconnect",
                            "--pool",  db.url()};
    // Bridge 1's eFuse already holds a UUID, so writing it again fails after its page. The job
    // exits 1, with KVL+000101 passed and KVL+000102 failed.
    const Result r = kvlmp_in(station, sim + pg + QStringList{"--uuid"});
    EXPECT_EQ(r.exit_code, 1) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(" PASS  KVL+000101 ")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(" FAIL  KVL+000102 ")) << r.out.toStdString();
    const Result again =
        kvlmp_in(station, sim + QStringList{"run", "0"} + pg.mid(1) + QStringList{"--no-uuid"});
    EXPECT_EQ(again.exit_code, 0) << again.out.toStdString() << again.err.toStdString();
    EXPECT_TRUE(again.out.contains(" PASS  KVL+000103 ")) << again.out.toStdString();

    const std::vector<QJsonObject> series =
        json_lines(kvlmp_in(station, {"--json", "pool", "status", db.url()}).out);
    ASSERT_EQ(series.size(), 1u);
    // Three serials were issued and one was voided: 101 and 103 used, 102 void.
    EXPECT_EQ(series[0]["issued"].toInt(), 3);
    EXPECT_EQ(series[0]["void"].toInt(), 1);
    // The failed serial keeps a record naming its step and the cause reported by the device.
    const std::vector<QJsonObject> failed = json_lines(
        kvlmp_in(station, {"records", db.url(), "--json", "--serial", "KVL+000102"}).out);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["result"].toString(), "FAIL");
    EXPECT_EQ(failed[0]["failed_step"].toString(), "pg");
    EXPECT_TRUE(failed[0]["cause"].toString().contains("Write Efuse(UUID) Failed."));
}

TEST_P(KvlmpPool, AJobIsRefusedBeforeAnyDeviceWhenThePoolCannotServeIt) {
    // The SQLite URL points into a missing folder; the PostgreSQL URL points at a socket folder
    // with no server behind it.
    QString unreachable = "sqlite:" + station.dir.filePath("no-such-folder/pool.sqlite");
    if (GetParam() == Backend::Postgresql)
        unreachable = "postgresql://kvl@/postgres?host=" + station.dir.filePath("no-server");
    struct Case {
        QString url;
        QString says;
    };
    {
        // A pool with its schema but no series yet.
        PoolUrl url;
        QString why;
        PoolDatabase made;
        ASSERT_TRUE(PoolUrl::parse(db.url(), &url, &why) && made.open(url, &why))
            << why.toStdString();
    }
    // There are three refusals: a pool that cannot be reached, a pool with no series, and a URL
    // carrying a password. Each exits 2 with its own message.
    const std::vector<Case> cases = {
        {unreachable, "is unreachable"},
        {db.url(), "holds no series"},
        {"postgresql://kvl:secret@/x", "must not hold a password"},
    };
    for (const Case& c : cases) {
        const Result r = kvlmp_in(station, run_args(station, 2, c.url, "st"));
        EXPECT_EQ(r.exit_code, 2) << c.url.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        // The password text must never be echoed back on standard error.
        EXPECT_FALSE(r.err.contains("secret")) << r.err.toStdString();
        // Refused before the devices were even searched: no bridge has been created.
        EXPECT_FALSE(QFileInfo::exists(station.state())) << c.url.toStdString();
    }
    // The refusal is also written to log.txt in the station folder, again without the password.
    QFile log(station.dir.filePath("log.txt"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    EXPECT_TRUE(logged.contains("must not hold a password"));
    EXPECT_FALSE(logged.contains("secret"));

    // A configuration without a SERIAL string could not carry the pool's serials.
    ASSERT_NO_FATAL_FAILURE(init_series(db.url()));
    {
        QFile cfg(station.dir.filePath("plain.cfg"));
        ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
        cfg.write("VID = 0x5d2f\n");
    }
    QStringList plain = run_args(station, 2, db.url(), "st");
    // indexOf finds the value after --cfg, and only that argument is swapped for the file without
    // a SERIAL line.
    plain[plain.indexOf("run.cfg")] = "plain.cfg";
    const Result noSerial = kvlmp_in(station, plain);
    EXPECT_EQ(noSerial.exit_code, 2);
    EXPECT_TRUE(noSerial.err.contains("has no SERIAL text")) << noSerial.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(station.state()));

    // A pool that follows a newer schema than this tool is refused as well.
    {
        PoolUrl url;
        QString error;
        ASSERT_TRUE(PoolUrl::parse(db.url(), &url, &error));
        PoolDatabase pool;
        ASSERT_TRUE(pool.open(url, &error)) << error.toStdString();
        // Raising the stored schema version directly makes even a read-only "pool status" refuse
        // with exit 2, naming both versions.
        ASSERT_TRUE(pool.exec("UPDATE kvl_schema SET version = 7", "test", &error));
    }
    const Result r = kvlmp_in(station, {"pool", "status", db.url()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.contains("schema version 7, newer than this tool's 2"))
        << r.err.toStdString();
}

// The third argument names each instantiation after its backend, so results show which database
// failed.
INSTANTIATE_TEST_SUITE_P(Backends, KvlmpPool,
                         ::testing::Values(Backend::Sqlite, Backend::Postgresql),
                         [](const auto& info) { return pool_test::backend_name(info.param); });

// Without --pool, results go to production_records.sqlite in the working folder. The serial stays
// empty because step fw writes no serial.
TEST(KvlmpRecords, AStationWithoutAPoolRecordsInItsOwnDatabase) {
    Station station;
    ASSERT_NO_FATAL_FAILURE(station.prepare());
    const auto run = cli_test::run_kvlmp(station.dir.path(),
                                         {"--simulate", chips(2), "run", "--steps", "fw", "--fw",
                                          "fw.bin", "--no-golden", "--station", "bench-3"});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    const auto records = cli_test::run_kvlmp(
        station.dir.path(), {"--json", "records", "sqlite:production_records.sqlite"});
    const std::vector<QJsonObject> rows = json_lines(records.out);
    ASSERT_EQ(rows.size(), 2u);
    for (const QJsonObject& row : rows) {
        EXPECT_EQ(row["station"].toString(), "bench-3");
        EXPECT_EQ(row["steps"].toString(), "fw");
        EXPECT_EQ(row["firmware"].toString(), "2.1.0");
        EXPECT_EQ(row["serial"].toString(), "");
        EXPECT_EQ(row["result"].toString(), "PASS");
    }
}

// In both iterations, the pool given on the command line and the pool read from kvlmptool.ini, the
// job must exit 2 before any bridge exists. run.cfg must be unchanged and the pool must still have
// issued 0 serials.
TEST(KvlmpPoolBarcode, ThePoolAndScannedSerialsTogetherAreRefusedAsTwoSerialSources) {
    Station station;
    ASSERT_NO_FATAL_FAILURE(station.prepare());
    const QString url = "sqlite:" + station.dir.filePath("pool.sqlite");
    const Result init = cli_test::run_kvlmp(
        station.dir.path(), {"pool", "init", url, "--series", "line1", "--from-cfg", "run.cfg"});
    ASSERT_EQ(init.exit_code, 0) << init.err.toStdString();
    const QString cfgBefore = station.cfg_text();
    const QStringList run = {
        "--simulate",      chips(2), "--sim-state", station.state(), "run",     "--steps",
        "fw,pg",           "--fw",   "fw.bin",      "--cfg",         "run.cfg", "--no-golden",
        "--barcode-serial"};
    // The pool given on the command line, then the pool kept in the ini from an earlier run.
    for (const bool poolInIni : {false, true}) {
        QStringList args = run;
        if (poolInIni) {
            // The ini is written only in the second iteration, so the first iteration sees the
            // pool only through --pool.
            QFile ini(station.dir.filePath("kvlmptool.ini"));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write(("[SERIAL_POOL]\nUrl=" + url + "\nSeries=line1\n").toUtf8());
        } else {
            args << "--pool" << url;
        }
        const Result r = cli_test::run_kvlmp(station.dir.path(), args);
        EXPECT_EQ(r.exit_code, 2) << poolInIni;
        EXPECT_TRUE(r.err.contains("two serial sources")) << r.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(station.state())) << poolInIni;
        EXPECT_EQ(station.cfg_text(), cfgBefore);
        EXPECT_EQ(issued_so_far(url), 0);
    }
}

// A missing SQLite file must be refused, not created, by pool status, by records and by a run.
TEST(KvlmpRecords, ReadersAndRunsRefuseASqlitePoolThatDoesNotExistInsteadOfCreatingIt) {
    Station station;
    ASSERT_NO_FATAL_FAILURE(station.prepare());
    for (const QStringList& args :
         {QStringList{"pool", "status", "sqlite:typo.sqlite"},
          QStringList{"records", "sqlite:typo.sqlite"},
          QStringList{"--simulate", chips(1), "run", "--steps", "fw", "--fw", "fw.bin",
                      "--no-golden", "--pool", "sqlite:typo.sqlite"}}) {
        const auto r = cli_test::run_kvlmp(station.dir.path(), args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(r.err.contains("does not exist")) << args[0].toStdString();
        EXPECT_FALSE(QFileInfo::exists(station.dir.filePath("typo.sqlite")));
    }
}

// A time of day past 23:59 is no time: Qt's parser would move it into the next day.
TEST(KvlmpRecords, SinceRefusesATimeThatIsNoTimeOfDay) {
    Station station;
    ASSERT_NO_FATAL_FAILURE(station.prepare());
    const struct {
        const char* since;
        bool valid;
    } cases[] = {
        {"2026-12-16T25:00", false},    {"2026-12-16T24:30", false}, {"2026-12-16T10:60", false},
        {"2026-12-16T10:00:61", false}, {"2026-12-16T23:59", true},  {"2026-12-16", true},
    };
    for (const auto& c : cases) {
        // Using a missing database separates the two outcomes. A bad --since fails with "--since
        // needs", while a good one gets past parsing and fails later, still with exit 2.
        const auto r = cli_test::run_kvlmp(station.dir.path(),
                                           {"records", "sqlite:typo.sqlite", "--since", c.since});
        EXPECT_EQ(r.exit_code, 2) << c.since;
        // A valid time gets as far as the missing database.
        EXPECT_EQ(r.err.contains("--since needs"), !c.valid) << c.since << r.err.toStdString();
    }
}

// A station name goes into CSV output and onto terminals as it is.
TEST(KvlmpRecords, AStationNameThatIsAFormulaOrHoldsControlCharactersIsRefused) {
    Station station;
    ASSERT_NO_FATAL_FAILURE(station.prepare());
    // The names begin with '=', '+', '-' or '@', or contain an escape character or a tab.
    for (const char* name : {"=HYPERLINK(\"x\")", "+1", "-2", "@SUM(A1)", "bench\x1b[2J", "a\tb"}) {
        const auto r = cli_test::run_kvlmp(station.dir.path(),
                                           {"--simulate", chips(1), "run", "--steps", "fw", "--fw",
                                            "fw.bin", "--no-golden", "--station", name});
        EXPECT_EQ(r.exit_code, 2) << name;
        EXPECT_TRUE(r.err.contains("--station must not begin with")) << r.err.toStdString();
        // The error message must not carry the escape character through to the terminal.
        EXPECT_FALSE(r.err.contains("\x1b")) << name;
    }
}

} // namespace

namespace {

// The spare test server, started for one test and stopped at its end whatever happens.
class SpareServer {
public:
    // started_ records only a successful start, so the destructor issues a stop only for a server
    // this object started.
    bool start() {
        started_ = QProcess::execute(pool_test::server_ctl(), {"start", "spare"}) == 0;
        return started_;
    }
    // stop() leaves started_ set, so after an explicit stop the destructor still issues one more
    // stop command.
    bool stop() { return QProcess::execute(pool_test::server_ctl(), {"stop", "spare"}) == 0; }
    ~SpareServer() {
        if (started_)
            stop();
    }

private:
    bool started_ = false;
};

// Without the spare server's URL or control script, the test is skipped, or fails when running in
// CI.
TEST(KvlmpPoolLost, DevicesAfterThePoolIsLostFailWithTheCauseAndNoSerialIsIssuedTwice) {
    const QString spareUrl = QString::fromLocal8Bit(qgetenv("KVL_TEST_PG_SPARE_URL"));
    if (spareUrl.isEmpty() || pool_test::server_ctl().isEmpty()) {
        if (pool_test::in_ci())
            FAIL() << "KVL_TEST_PG_SPARE_URL is not set: ./test.sh starts the PostgreSQL servers";
        GTEST_SKIP() << "PostgreSQL pool tests skipped: KVL_TEST_PG_SPARE_URL is not set "
                        "(./test.sh prepares a spare server)";
    }
    SpareServer server;
    ASSERT_TRUE(server.start());
    pool_test::TestPoolDb db;
    QString error;
    ASSERT_TRUE(db.create(Backend::Postgresql, &error, spareUrl)) << error.toStdString();
    Station station;
    ASSERT_NO_FATAL_FAILURE(station.prepare());
    const auto kvlmp = [&](const QStringList& args) {
        const auto r = cli_test::run_kvlmp(station.dir.path(), args, 300000);
        return std::make_pair(r.exit_code, r.out);
    };
    constexpr int kDevices = 6;
    const QStringList sim = {"--simulate", chips(kDevices), "--sim-state", station.state()};
    ASSERT_EQ(kvlmp({"pool", "init", db.url(), "--series", "line1", "--from-cfg", "run.cfg"}).first,
              0);
    // Firmware is written to all six bridges first, without the pool, so the later job only writes
    // pages.
    ASSERT_EQ(kvlmp(sim + QStringList{"run", "--steps", "fw", "--fw", "fw.bin", "--no-golden",
                                      "--no-pool"})
                  .first,
              0);

    // One device after another, each restarted after its page as on a real line.
    const QStringList pg = {"run",     "--steps", "pg",     "--serial",    "--cfg",
                            "run.cfg", "--fw",    "fw.bin", "--no-golden", "--force-disconnect",
                            "--pool",  db.url()};
    QProcess job;
    job.setWorkingDirectory(station.dir.path());
    // The pool job runs in the background so that the server can be stopped while it is partway
    // through the devices.
    job.start(QString::fromStdString(kvl::test::program("kvlmp")),
              QStringList{"--sim-timing", "line"} + sim + pg);
    QElapsedTimer waited;
    waited.start();
    // This polls every 100 ms until the pool has issued two serials, 120000 ms have passed, or the
    // job has already ended.
    while (issued_so_far(db.url()) < 2 && waited.elapsed() < 120000 &&
           job.state() != QProcess::NotRunning)
        QThread::msleep(100);
    ASSERT_GE(issued_so_far(db.url()), 2);
    ASSERT_TRUE(server.stop());
    ASSERT_TRUE(job.waitForFinished(300000));
    const QString out = QString::fromUtf8(job.readAllStandardOutput());
    EXPECT_EQ(job.exitCode(), 1) << out.toStdString();

    std::set<QString> passed;
    int lost = 0;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        const QStringList cells = line.split(' ', Qt::SkipEmptyParts);
        if (cells.size() >= 3 && cells[1] == "PASS") {
            EXPECT_TRUE(passed.insert(cells[2]).second) << line.toStdString();
        }
        // A device counts as lost when its FAIL line gives the pool as the cause.
        if (line.contains(" FAIL ") && line.contains("Take serial from pool failed"))
            ++lost;
    }
    EXPECT_GE(passed.size(), 2u) << out.toStdString();
    EXPECT_GE(lost, 1) << out.toStdString();
    // Every device must either pass or be lost. For example, 2 passed plus 4 lost gives 6.
    EXPECT_EQ(static_cast<int>(passed.size()) + lost, kDevices) << out.toStdString();

    // A device that did not receive its serial was not written: only the passed ones hold one.
    const QString info = kvlmp(sim + QStringList{"info"}).second;
    // Pages hold "KVL" without the '+', so this counts written serials. Only the passed devices
    // may hold one.
    EXPECT_EQ(info.count("SERIAL : \"KVL"), static_cast<int>(passed.size())) << info.toStdString();

    // Back again: the next job continues after every serial issued before, none twice.
    ASSERT_TRUE(server.start());
    // Issued may exceed passed when a serial was issued but its result never came back. The next
    // job must start beyond that count.
    const qint64 issued = issued_so_far(db.url());
    EXPECT_GE(issued, static_cast<qint64>(passed.size()));
    // mid(0, 9) keeps everything up to "--no-golden". "--force-disconnect" and the old "--pool"
    // pair are dropped, then added back with --no-force-disconnect.
    const auto again = kvlmp(sim + pg.mid(0, pg.size() - 3) +
                             QStringList{"--no-force-disconnect", "--pool", db.url()});
    EXPECT_EQ(again.first, 0) << again.second.toStdString();
    for (const QString& line : again.second.split('\n', Qt::SkipEmptyParts)) {
        const QStringList cells = line.split(' ', Qt::SkipEmptyParts);
        if (cells.size() >= 3 && cells[1] == "PASS") {
            EXPECT_EQ(passed.count(cells[2]), 0u) << "issued twice: " << line.toStdString();
            // mid(4) drops "KVL+": "KVL+000107" becomes 107. With issued = 3, the last serial
            // issued earlier was KVL+000103, so every new one must be above 103.
            EXPECT_GT(cells[2].mid(4).toInt(), 100 + issued) << line.toStdString();
        }
    }
    // All six devices take a fresh serial in this job, so issued grows by exactly kDevices.
    EXPECT_EQ(issued_so_far(db.url()), issued + kDevices);
}

} // namespace
