#pragma once
// Runs the built kvlmp in a working directory and collects what it printed.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace cli_test {

struct KvlmpResult {
    int exit_code = -1;
    QString out;
    QString err;

    QStringList out_lines() const { return out.split('\n', Qt::SkipEmptyParts); }
};

inline KvlmpResult run_kvlmp(const QString& working_dir, const QStringList& args,
                             int timeout_ms = 120000) {
    QProcess p;
    p.setWorkingDirectory(working_dir);
    p.start(QStringLiteral(KVL_BIN_DIR "/kvlmp"), args);
    KvlmpResult r;
    if (!p.waitForFinished(timeout_ms)) {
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

} // namespace cli_test
