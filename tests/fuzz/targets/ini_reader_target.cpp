#include "fuzz_check.h"
#include "fuzz_targets.h"

#include "qtoolsettings.h"

#include <QFile>
#include <QTemporaryDir>

int kvl_fuzz_ini_reader(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir dir;
    static unsigned long long count = 0;
    // A name Qt has never read: its settings cache must not answer for an earlier input.
    const QString path = dir.filePath(QStringLiteral("in%1.ini").arg(++count));
    {
        QFile file(path);
        KVL_FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        KVL_FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) ==
                       static_cast<qint64>(size));
    }
    const ToolSettingsRecord record = QToolSettings::peek(path);
    // A file the reset rule leaves alone says it is of the current layout.
    KVL_FUZZ_CHECK(record == ToolSettingsRecord::defaults() ||
                   record.TsVerion >= ToolSettingsRecord::kCurrentVersion);
    KVL_FUZZ_CHECK(QToolSettings::peek(path) == record);
    QFile::remove(path);
    return 0;
}
