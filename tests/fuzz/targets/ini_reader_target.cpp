#include "fuzz_check.h"
#include "fuzz_targets.h"

#include "qtoolsettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// The reader is Qt's own ini parser, which reads only files: each input goes through a real
// file, on a memory file system where the system has one.
QString scratch_template() {
    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isDir() ? QStringLiteral("/dev/shm")
                                                                       : QDir::tempPath();
    return base + QStringLiteral("/kvl_fuzz_ini_XXXXXX");
}

} // namespace

int kvl_fuzz_ini_reader(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir(scratch_template());
    static const QString path = dir.filePath(QStringLiteral("tool.ini"));
    static const QDateTime first = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    static qint64 count = 0;
    KVL_FUZZ_CHECK(dir.isValid());
    // One file for every input, so that Qt's process-wide settings cache holds one entry rather
    // than one more per input (which libFuzzer would take for a leak, and scan the heap for).
    // Qt skips reading a file whose size and time it has seen: each input gets a time of its own.
    const QDateTime stamp = first.addSecs(++count);
    {
        QFile file(path);
        KVL_FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        KVL_FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) ==
                       static_cast<qint64>(size));
        KVL_FUZZ_CHECK(file.flush()); // the time is set after the last write
        KVL_FUZZ_CHECK(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    const ToolSettingsRecord record = QToolSettings::peek(path);
    // A file the reset rule leaves alone says it is of the current layout.
    KVL_FUZZ_CHECK(record == ToolSettingsRecord::defaults() ||
                   record.TsVerion >= ToolSettingsRecord::kCurrentVersion);
    KVL_FUZZ_CHECK(QToolSettings::peek(path) == record);
    // Reading never writes: the file is as it was, and nothing was put beside it.
    const QFileInfo after(path);
    KVL_FUZZ_CHECK(after.size() == static_cast<qint64>(size) && after.lastModified() == stamp);
    KVL_FUZZ_CHECK(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size() == 1);
    return 0;
}
