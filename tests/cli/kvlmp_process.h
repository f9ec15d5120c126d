#pragma once
// Runs the built kvlmp in a working directory and collects what it printed.

#include "process_runner.h"
#include "test_paths.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace cli_test {

using KvlmpResult = testing_support::ProcessResult;

inline KvlmpResult run_kvlmp(const QString& working_dir, const QStringList& args,
                             int timeout_ms = 120000, const QByteArray& input = {}) {
    return testing_support::run_process({QString::fromStdString(kvl::test::program("kvlmp")), args,
                                         working_dir, input, timeout_ms});
}

} // namespace cli_test
