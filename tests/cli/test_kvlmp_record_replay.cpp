// A session recorded on virtual bridges replays to the same output without them.

#include "kvlmp_process.h"
#include "test_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

using cli_test::run_kvlmp;

TEST(KvlmpRecordReplay, InfoReplaysToTheSameText) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A fresh chip gets a random track id on first sight; give it one before recording, so the
    // recorded session is one a replay can repeat.
    ASSERT_EQ(run_kvlmp(dir.path(), {"--simulate", "1", "list"}).exit_code, 0);
    const auto recorded =
        run_kvlmp(dir.path(), {"--simulate", "1", "--record", "trace.jsonl", "info"});
    ASSERT_EQ(recorded.exit_code, 0) << recorded.err.toStdString();
    ASSERT_TRUE(QFile::exists(dir.filePath("trace.jsonl")));
    ASSERT_FALSE(recorded.out.isEmpty());

    // Another folder: no state folder, no virtual bridges, only the recording.
    QTemporaryDir other;
    ASSERT_TRUE(QFile::copy(dir.filePath("trace.jsonl"), other.filePath("trace.jsonl")));
    const auto replayed = run_kvlmp(other.path(), {"--replay", "trace.jsonl", "info"});
    EXPECT_EQ(replayed.exit_code, 0) << replayed.err.toStdString();
    EXPECT_EQ(replayed.out, recorded.out);
    EXPECT_FALSE(replayed.err.contains("left the recording")) << replayed.err.toStdString();
    EXPECT_FALSE(QDir(other.filePath("sim-devices")).exists());
}

TEST(KvlmpRecordReplay, BadTraceOptionsAreUsageErrors) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList cases[] = {
        {"--record"},
        {"--replay", "missing.jsonl", "--record", "x.jsonl", "list"},
        {"--simulate", "1", "--replay", "missing.jsonl", "list"},
    };
    for (const QStringList& args : cases) {
        const auto r = run_kvlmp(dir.path(), args);
        EXPECT_EQ(r.exit_code, 2) << args.join(' ').toStdString();
    }
    const auto missing = run_kvlmp(dir.path(), {"--replay", "missing.jsonl", "list"});
    EXPECT_NE(missing.exit_code, 0);
    EXPECT_TRUE(missing.err.contains("missing.jsonl")) << missing.err.toStdString();
}

// A FIFO would block the read for ever, a device node is no recorded session.
TEST(KvlmpRecordReplay, OnlyARegularFileIsReplayed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::mkfifo(dir.filePath("fifo.jsonl").toLocal8Bit().constData(), 0600), 0);
    const struct {
        QString file;
        const char* says;
    } cases[] = {
        {dir.filePath("fifo.jsonl"), "is a FIFO, not a regular file"},
        {"/dev/zero", "is a device node, not a regular file"},
        {dir.path(), "is a folder, not a regular file"},
    };
    for (const auto& c : cases) {
        const auto r = run_kvlmp(dir.path(), {"--replay", c.file, "list"}, 20000);
        EXPECT_EQ(r.exit_code, 2) << c.file.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }
}

TEST(KvlmpRecordReplay, AMalformedTraceIsAnInputError) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile trace(dir.filePath("bad.jsonl"));
    ASSERT_TRUE(trace.open(QIODevice::WriteOnly));
    trace.write(
        "{\"t\":\"session\",\"format\":1}\n"
        "{\"t\":\"usb\",\"op\":\"host_controllers\",\"args\":[],\"result\":[\"c\"]}\n"
        "{\"t\":\"usb\",\"op\":\"hub_port_count\",\"args\":[\"h\"],\"result\":2000000000}\n");
    trace.close();
    const auto r = run_kvlmp(dir.path(), {"--replay", "bad.jsonl", "list"});
    EXPECT_EQ(r.exit_code, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("bad.jsonl:3:")) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
}

// A session kvlmp recorded on a real Linux kernel (./vmtest.sh record: two virtual bridges as
// USB devices on QEMU's xHCI, driven by usb-storage and sd, beside a QEMU USB stick) replays to
// the listing it gave there: hub ports, drive numbers from 1, the sd names under sysfs.
TEST(KvlmpRecordReplay, AListRecordedOnARealKernelReplays) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fixtures =
        QString::fromStdString(kvl::test::source_dir() + "/tests/cli/fixtures/");
    QFile expected(fixtures + "vm_kernel_list.txt");
    ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
    const auto replayed =
        run_kvlmp(dir.path(), {"--replay", fixtures + "vm_kernel_list.jsonl", "list"});
    EXPECT_EQ(replayed.exit_code, 0) << replayed.err.toStdString();
    EXPECT_EQ(replayed.out, QString::fromUtf8(expected.readAll()));
    EXPECT_FALSE(replayed.err.contains("left the recording")) << replayed.err.toStdString();
}

// A trace can come from another station: a replayed job takes its serials from its own copy of
// the configuration file and writes its CSV records in its own folder, and the station's
// configuration counter, production records and settings stay as they were. (Where a replayed
// volume is written: RecordReplay.AReplayedSessionIsTheRecordedOne.) A job without restarts
// and volume arrivals: the commands of notices handled beside the job need not repeat in the
// recorded order.
TEST(KvlmpRecordReplay, AReplayedRunChangesNothingOfTheStationItRunsOn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(run_kvlmp(dir.path(), {"demo", "init", "ws"}).exit_code, 0);
    const QString ws = dir.filePath("ws");
    ASSERT_EQ(run_kvlmp(ws, {"--simulate", "1", "list"}).exit_code, 0);
    QFile cfgFile(ws + "/configure/KVL4410B_CG.cfg");
    ASSERT_TRUE(cfgFile.open(QIODevice::ReadOnly));
    const QByteArray cfgBefore = cfgFile.readAll();
    cfgFile.close();
    const QStringList job{"run", "--steps", "pg", "--inc-serial", "--csv", "--no-uuid"};
    const auto recorded =
        run_kvlmp(ws, QStringList{"--simulate", "1", "--record", dir.filePath("t.jsonl")} + job);
    ASSERT_EQ(recorded.exit_code, 0) << recorded.err.toStdString();

    // The station that replays: the workspace as it was before the recorded run.
    ASSERT_TRUE(cfgFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    cfgFile.write(cfgBefore);
    cfgFile.close();
    ASSERT_TRUE(QFile::remove(ws + "/production_records.sqlite"));
    ASSERT_TRUE(QDir(ws + "/csv_log").removeRecursively());
    QFile ini(ws + "/kvlmptool.ini");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray iniBefore = ini.readAll();
    ini.close();

    const auto replayed = run_kvlmp(ws, QStringList{"--replay", dir.filePath("t.jsonl")} + job);
    EXPECT_EQ(replayed.exit_code, 0) << replayed.err.toStdString();
    EXPECT_TRUE(replayed.out.contains("PASS")) << replayed.out.toStdString();
    EXPECT_TRUE(
        replayed.err.contains("kvlmp: replay: the job writes to disks and its CSV records in "))
        << replayed.err.toStdString();
    ASSERT_TRUE(cfgFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(cfgFile.readAll(), cfgBefore);
    EXPECT_FALSE(QFile::exists(ws + "/production_records.sqlite"));
    EXPECT_FALSE(QFile::exists(ws + "/csv_log"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    EXPECT_EQ(ini.readAll(), iniBefore);
}
