#pragma once
// kvlmp as a program in a fresh working directory.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct Result {
    int exit_code = -1;
    QString out;
    QString err;

    QStringList out_lines() const { return out.split('\n', Qt::SkipEmptyParts); }
};

class Kvlmp : public ::testing::Test {
protected:
    Result kvlmp(const QStringList& args) const {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(KVL_BIN_DIR "/kvlmp"), args);
        Result r;
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished(30000);
            ADD_FAILURE() << "kvlmp did not finish: " << args.join(' ').toStdString();
            return r;
        }
        r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    std::filesystem::path state_dir() const {
        return std::filesystem::path(dir.path().toStdString()) / "sim-devices";
    }
    static int count(const QString& text, const QString& what) { return text.count(what); }

    QTemporaryDir dir;
};

} // namespace
