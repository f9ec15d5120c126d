#pragma once
// Runs a built program to its end and collects what it printed: the one way the tests start a
// program of ours. A program that does not end in time is killed and the test fails.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace testing_support {

struct ProcessResult {
    int exit_code = -1; // -1: crashed, or killed for not ending
    QString out;
    QString err;

    QStringList out_lines() const { return out.split('\n', Qt::SkipEmptyParts); }
};

struct ProcessRun {
    QString program;
    QStringList args;
    QString working_dir; // empty: the test's own
    QByteArray input;    // standard input, closed after it
    int timeout_ms = 120000;
};

inline ProcessResult run_process(const ProcessRun& run) {
    QProcess p;
    if (!run.working_dir.isEmpty())
        p.setWorkingDirectory(run.working_dir);
    p.start(run.program, run.args);
    p.write(run.input);
    p.closeWriteChannel();
    ProcessResult r;
    if (!p.waitForFinished(run.timeout_ms)) {
        p.kill();
        p.waitForFinished(30000);
        ADD_FAILURE() << run.program.toStdString()
                      << " did not finish: " << run.args.join(' ').toStdString();
        return r;
    }
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace testing_support
