// kvlmp on the native backend as a user who may not open the bridges' nodes: "no device found"
// says why. Runs as root (which can drop to nobody with setpriv) and skips, saying why,
// anywhere else.

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include "test_paths.h"

namespace {

TEST(KvlmpAccess, AUserOutsideTheGroupIsToldWhyNoDeviceIsFound) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run kvlmp as the user nobody";
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        GTEST_SKIP() << "setpriv (util-linux) is not installed";
    QTemporaryDir dir;
    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(setpriv, {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                      QString::fromStdString(kvl::test::program("kvlmp")), "list"});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    if (p.exitCode() == 0)
        GTEST_SKIP() << "the user nobody sees a device here; nothing to explain";
    ASSERT_EQ(p.exitCode(), 3) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("kvlmp: no device found; "))) << err.toStdString();
    // Without the package the group is missing; with it, nobody is not a member.
    EXPECT_TRUE(err.contains(QStringLiteral("the group kvlmp does not exist")) ||
                err.contains(QStringLiteral("not in the group kvlmp")))
        << err.toStdString();
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
}

} // namespace
