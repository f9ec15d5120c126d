/*
 * Checks the log file that logfile::start sets up and the handlers behind it. Each test makes a
 * fresh temporary folder current, so the relative file name resolves there. It then starts
 * logging, sends messages through qDebug, qWarning or lib_log, and reads the file back as lines.
 * The cases cover the banner and its blank line, line endings, and a restart that empties the file
 * or, with Earlier::Keep, appends to it. They also cover whole lines under concurrent writers and
 * a path that cannot be written until it is freed.
 */
#include "lib_log.h"
#include "logfile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Reads the file relative to the current folder and splits it on line feeds. The final line feed
// leaves one empty element, which is dropped, so "a\nb\n" gives two lines while a deliberately
// empty last line still shows as one. If opening fails, readAll yields nothing and the list ends
// up empty.
QStringList read_lines() {
    QFile f(QString::fromLatin1(logfile::kLogFileName));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList lines = QString::fromLocal8Bit(f.readAll()).split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        old = QDir::currentPath();
        QDir::setCurrent(dir.path());
    }
    void TearDown() override {
        // Removes the Qt handler and the library sink before the old folder is restored, so later
        // tests in the same process do not log through them.
        qInstallMessageHandler(nullptr);
        lib_log_set_sink(nullptr);
        QDir::setCurrent(old);
    }
    QTemporaryDir dir;
    QString old;
};

TEST_F(LogFileTest, BannerThenEmptyLineThenMessages) {
    logfile::start(QStringLiteral("kvlmptool"));
    qDebug() << "hello";
    qWarning("second\n");
    lib_log(LOG_CRITICAL, __FILE__, "SptiUsb_p::read_flash", 42, "Error: 0x%x.", 2);
    const QStringList lines = read_lines();
    ASSERT_EQ(lines.size(), 7);
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral(
                R"(^----------- kvlmptool \[v1\.15\.8\.0119\] \d{4} \d\d \d\d \d\d:\d\d -----------$)"))
            .match(lines[0])
            .hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], QString());
    EXPECT_EQ(lines[2], QStringLiteral("hello"));
    EXPECT_EQ(lines[3], QStringLiteral("second"));
    EXPECT_EQ(lines[4], QString()); // the message's own line feed, then the handler's line end
    EXPECT_EQ(lines[5], QStringLiteral("[CRITICAL]SptiUsb_p::read_flash(42) Error: 0x2."));
    EXPECT_EQ(lines[6], QString()); // a library line ends in a line feed of its own
}

TEST_F(LogFileTest, SecondStartLeavesOnlyItsOwnLines) {
    logfile::start(QStringLiteral("first"));
    qDebug() << "from the first run";
    logfile::start(QStringLiteral("second"));
    qDebug() << "from the second run";
    const QStringList lines = read_lines();
    // Three lines (banner, blank line and the second message) show that a plain start empties what
    // the first run wrote.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("----------- second ")));
    EXPECT_EQ(lines[2], QStringLiteral("from the second run"));
}

TEST_F(LogFileTest, ManyThreadsGiveWholeLines) {
    logfile::start(QStringLiteral("kvlmptool"));
    constexpr int kThreads = 6, kLines = 150;
    const QString payload(200, QLatin1Char('p'));
    std::vector<QThread*> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(QThread::create([t, payload] {
            for (int i = 0; i < kLines; ++i)
                qDebug().noquote() << QStringLiteral("T%1 L%2 %3").arg(t).arg(i).arg(payload);
        }));
        threads.back()->start();
    }
    for (QThread* th : threads) {
        th->wait();
        delete th;
    }
    const QStringList lines = read_lines();
    // Two header lines plus 6 × 150 = 900 messages. Together with the pattern below, any split or
    // interleaved line changes the count or fails the match.
    ASSERT_EQ(lines.size(), 2 + kThreads * kLines);
    const QRegularExpression whole(QStringLiteral("^T\\d L\\d+ p{200}$"));
    for (int i = 2; i < lines.size(); ++i)
        ASSERT_TRUE(whole.match(lines[i]).hasMatch()) << lines[i].toStdString();
}

// A folder where the file should be: the start and every message are dropped without touching
// it, and logging picks up as soon as the file can be written again.
TEST_F(LogFileTest, UnwritableFolderIsSkippedUntilTheFileCanBeWritten) {
    QDir here(dir.path());
    ASSERT_TRUE(here.mkdir(QStringLiteral("log.txt")));
    logfile::start(QStringLiteral("kvlmptool"));
    qDebug() << "dropped";
    const QFileInfo blocked(here.filePath(QStringLiteral("log.txt")));
    EXPECT_TRUE(blocked.isDir());
    EXPECT_TRUE(QDir(blocked.filePath()).isEmpty());

    ASSERT_TRUE(here.rmdir(QStringLiteral("log.txt")));
    qDebug() << "kept";
    // Only the later message appears, because the banner from the blocked start is not written
    // afterwards.
    EXPECT_EQ(read_lines(), QStringList{QStringLiteral("kept")});
}

// kvlmp keeps the log of earlier jobs: their lines stay, the new banner and lines follow.
TEST_F(LogFileTest, KeepAppendsAfterTheEarlierRun) {
    logfile::start(QStringLiteral("first"));
    qDebug() << "from the first run";
    logfile::start(QStringLiteral("second"), logfile::Earlier::Keep);
    qDebug() << "from the second run";
    const QStringList lines = read_lines();
    ASSERT_EQ(lines.size(), 6);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("----------- first ")));
    EXPECT_EQ(lines[2], QStringLiteral("from the first run"));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("----------- second ")));
    EXPECT_EQ(lines[4], QString());
    EXPECT_EQ(lines[5], QStringLiteral("from the second run"));
}

} // namespace
