/*
 * Gives each test a fresh temporary working directory, runs kvlmp inside it through run_kvlmp, and
 * names that directory's sim-devices subfolder.
 */
#pragma once
// kvlmp as a program in a fresh working directory.

#include "kvlmp_process.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using Result = cli_test::KvlmpResult;

class Kvlmp : public ::testing::Test {
protected:
    Result kvlmp(const QStringList& args) const { return cli_test::run_kvlmp(dir.path(), args); }
    std::filesystem::path state_dir() const {
        return std::filesystem::path(dir.path().toStdString()) / "sim-devices";
    }
    static int count(const QString& text, const QString& what) { return text.count(what); }

    QTemporaryDir dir;
};

} // namespace
