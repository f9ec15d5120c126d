// Starts the real program on the offscreen platform and reads what it leaves behind.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>

#include "test_paths.h"

namespace {

// Every program path below is built from this folder.
QString bin_dir() {
    return QString::fromStdString(kvl::test::bin_dir());
}

// Runs `program` in `workdir` until log.txt holds `lines` lines, then stops it.
QStringList run_until_logged(const QString& program, const QString& workdir, int lines) {
    // The tool is a GUI program, and the offscreen platform lets it start without a display; the
    // rest of the environment is inherited.
    QProcess p;
    p.setWorkingDirectory(workdir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(program, QStringList());
    EXPECT_TRUE(p.waitForStarted(30000));
    QStringList got;
    // log.txt is reopened on each poll, every 50 ms for at most 60 s, so text written since the
    // last read is seen.
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        QFile f(workdir + QStringLiteral("/log.txt"));
        if (f.open(QIODevice::ReadOnly | QIODevice::Text)) {
            // Splitting on '\n' gives one more part than there are newlines, so got.size() > lines
            // means `lines` full lines are present: "banner\n\n" splits into 3 parts, which ends
            // the wait for 2.
            got = QString::fromLocal8Bit(f.readAll()).split('\n');
            if (got.size() > lines)
                break;
        }
        QThread::msleep(50);
    }
    // The tool is asked to stop first and killed only if it is still running after 30 s. After a
    // timeout, the last reading is returned, possibly empty, and the caller's size check reports
    // it.
    p.terminate();
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(30000);
    }
    return got;
}

TEST(KvlmptoolStart, WritesBannerInWorkingDirectory) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList lines =
        run_until_logged(bin_dir() + QStringLiteral("/kvlmptool"), dir.path(), 2);
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("----------- kvlmptool [v1.15.8.0119] ")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].isEmpty());
}

// The earlier text splits into the banner, a blank, the job line and an empty tail, so the new
// run's banner must land at index 3, after everything already in the file.
TEST(KvlmptoolStart, AppendsToTheLogOfEarlierRuns) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString earlier =
        QStringLiteral("----------- kvlmp [v1.15.8.0119] 2026 01 02 03:04 -----------");
    {
        QFile log(dir.path() + QStringLiteral("/log.txt"));
        ASSERT_TRUE(log.open(QIODevice::WriteOnly | QIODevice::Text));
        log.write((earlier + QStringLiteral("\n\nan earlier job's line\n")).toLocal8Bit());
    }
    const QStringList lines =
        run_until_logged(bin_dir() + QStringLiteral("/kvlmptool"), dir.path(), 5);
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], earlier);
    EXPECT_EQ(lines[2], QStringLiteral("an earlier job's line"));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("----------- kvlmptool [v1.15.8.0119] ")))
        << lines[3].toStdString();
}

TEST(KvlmptoolStart, RenamedExecutableNamesItselfUpToTheFirstDot) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The copy's name has two dots, and the banner must show only the part before the first one.
    const QString copy = dir.path() + QStringLiteral("/tool.new.bin");
    ASSERT_TRUE(QFile::copy(bin_dir() + QStringLiteral("/kvlmptool"), copy));
    // The owner-execute bit is added so the copy can be started.
    QFile(copy).setPermissions(QFile::permissions(copy) | QFileDevice::ExeOwner);
    const QStringList lines = run_until_logged(copy, dir.path(), 2);
    ASSERT_GE(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("----------- tool [v1.15.8.0119] ")))
        << lines[0].toStdString();
}

struct Finished {
    // -1 stays when the tool did not end in time or did not exit normally.
    int exit_code = -1;
    QString out;
    QString err;
};

Finished run_to_end(const QStringList& args) {
    QTemporaryDir dir;
    QProcess p;
    p.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(bin_dir() + QStringLiteral("/kvlmptool"), args);
    Finished f;
    // The tool must end by itself within 60 s; otherwise it is killed, the test is failed and the
    // defaults are returned.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(30000);
        ADD_FAILURE() << "kvlmptool did not end: " << args.join(' ').toStdString();
        return f;
    }
    f.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    f.out = QString::fromUtf8(p.readAllStandardOutput());
    f.err = QString::fromUtf8(p.readAllStandardError());
    return f;
}

TEST(KvlmptoolOptions, HelpVersionAndRefusedOptions) {
    const Finished help = run_to_end({QStringLiteral("--help")});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--simulate SPEC"))) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains(QStringLiteral("--sim-timing NAME")));

    const Finished version = run_to_end({QStringLiteral("--version")});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_TRUE(version.out.startsWith(QStringLiteral("kvlmptool ")));
    EXPECT_TRUE(version.out.contains(QStringLiteral("\ntool version [v1.15.8.0119], commit ")))
        << version.out.toStdString();

    // Every refused option must end with exit code 2 and a message on stderr that starts with the
    // tool's name.
    for (const QStringList& args :
         {QStringList{QStringLiteral("--bogus")}, QStringList{QStringLiteral("--simulate")},
          QStringList{QStringLiteral("--sim-state"), QStringLiteral("x")}}) {
        const Finished refused = run_to_end(args);
        EXPECT_EQ(refused.exit_code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(refused.err.contains(QStringLiteral("kvlmptool: ")))
            << refused.err.toStdString();
    }
}

// Starts the tool on two virtual bridges with `extra` arguments and checks that their state
// folder appears at `state` (relative to the working folder) while the tool runs. The words go
// to the tool in UTF-8, as on a station, whatever this machine's locale.
void expect_bridges_kept_in(const QStringList& extra, const QString& state) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The test's own conversion of the arguments to bytes follows the locale codec, so it is set
    // to UTF-8 here.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    QProcess p;
    p.setWorkingDirectory(dir.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The child decodes its arguments and paths with a UTF-8 locale as well.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(bin_dir() + QStringLiteral("/kvlmptool"),
            QStringList{QStringLiteral("--simulate"), QStringLiteral("2")} + extra);
    ASSERT_TRUE(p.waitForStarted(30000));
    // The virtual bridges' state folder appears once the backend is up.
    const std::filesystem::path dev2 =
        std::filesystem::u8path((dir.filePath(state) + QStringLiteral("/dev2")).toStdString());
    QDeadlineTimer deadline(60000);
    // waitForFinished(100) acts as a 100 ms pause that returns early if the tool exits. The loop
    // ends once the folder exists or after 60 s.
    while (!deadline.hasExpired() && !std::filesystem::is_directory(dev2))
        p.waitForFinished(100);
    EXPECT_TRUE(std::filesystem::is_directory(dev2)) << dev2.u8string();
    // The folder alone is not enough: the tool must still be running, and if it is not, its stderr
    // is shown.
    EXPECT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
    p.terminate();
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(30000);
    }
}

TEST(KvlmptoolStart, SimulatedBridgesAreFoundAndKeptInTheStateFolder) {
    // With no --sim-state, the state is kept in sim-devices.
    expect_bridges_kept_in({}, QStringLiteral("sim-devices"));
}

TEST(KvlmptoolStart, AStateFolderNamedOutsideAsciiIsTheOneUsed) {
    // The name mixes non-ASCII Latin and Japanese characters and includes a space, so it only
    // matches if every step keeps UTF-8.
    const QString folder = QString::fromUtf8("Zustände ライン");
    expect_bridges_kept_in({QStringLiteral("--sim-state"), folder}, folder);
}

} // namespace
