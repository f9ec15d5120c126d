// A path's text reaches the file system unchanged whichever form it comes in, and comes back
// the same: names outside ASCII are where a code-page conversion would lose them.

#include "path_text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Qt names files in the locale's encoding, the standard library in UTF-8 on Linux: the two meet
// on a UTF-8 locale, as a station has, whatever this machine's.
class PathText : public ::testing::Test {
protected:
    PathText() { QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8")); }
};

const QString kNames[] = {
    QStringLiteral("plain.ini"), QString::fromUtf8("Prüfstand Ölmühle.ini"),
    QString::fromUtf8("ライン設定.ini"),
    QString::fromUtf8("\xF0\x9F\x94\xA7 tool.ini"), // outside the basic plane: a surrogate pair
};

TEST_F(PathText, ANonAsciiNameWrittenByQtIsFoundThroughEitherTextForm) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QString& name : kNames) {
        const QString qtPath = dir.filePath(name);
        QFile file(qtPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qtPath.toStdString();
        ASSERT_EQ(file.write("abc"), 3);
        file.close();

        EXPECT_TRUE(std::filesystem::is_regular_file(to_path(qtPath))) << qtPath.toStdString();
        EXPECT_EQ(std::filesystem::file_size(to_path(qtPath.toStdString())), 3u)
            << qtPath.toStdString();
        EXPECT_EQ(to_path(qtPath).filename(), to_path(name));
    }
}

TEST_F(PathText, ANameTheFileSystemListsComesBackAsTheSameText) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QString& name : kNames) {
        // Created through the standard library, read back through Qt and the other way.
        std::ofstream(to_path(dir.filePath(name))) << "x";
        EXPECT_TRUE(QFile::exists(dir.filePath(name))) << name.toStdString();
    }
    QStringList listed;
    for (const auto& entry : std::filesystem::directory_iterator(to_path(dir.path()))) {
        listed << path_qstring(entry.path().filename());
        EXPECT_EQ(to_path(path_utf8(entry.path())), entry.path());
    }
    listed.sort();
    QStringList expected(std::begin(kNames), std::end(kNames));
    expected.sort();
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(path_qstring(to_path(kNames[2])), kNames[2]);
    EXPECT_EQ(path_utf8(to_path(kNames[3])), kNames[3].toStdString());
}

} // namespace
