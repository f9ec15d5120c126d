// Starts the real program on the offscreen platform and reads what it leaves behind.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

QString bin_dir() { return QStringLiteral(KVL_BIN_DIR); }

// Runs `program` in `workdir` until log.txt holds `lines` lines, then stops it.
QStringList run_until_logged(const QString& program, const QString& workdir, int lines) {
    QProcess p;
    p.setWorkingDirectory(workdir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(program, QStringList());
    EXPECT_TRUE(p.waitForStarted(30000));
    QStringList got;
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        QFile f(workdir + QStringLiteral("/log.txt"));
        if (f.open(QIODevice::ReadOnly | QIODevice::Text)) {
            got = QString::fromLocal8Bit(f.readAll()).split('\n');
            if (got.size() > lines)
                break;
        }
        QThread::msleep(50);
    }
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
    const QStringList lines = run_until_logged(bin_dir() + QStringLiteral("/kvlmptool"), dir.path(), 2);
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("----------- kvlmptool [v1.15.8.0119] ")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].isEmpty());
}

TEST(KvlmptoolStart, RenamedExecutableNamesItselfUpToTheFirstDot) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString copy = dir.path() + QStringLiteral("/tool.new.bin");
    ASSERT_TRUE(QFile::copy(bin_dir() + QStringLiteral("/kvlmptool"), copy));
    QFile(copy).setPermissions(QFile::permissions(copy) | QFileDevice::ExeOwner);
    const QStringList lines = run_until_logged(copy, dir.path(), 2);
    ASSERT_GE(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("----------- tool [v1.15.8.0119] ")))
        << lines[0].toStdString();
}

} // namespace
