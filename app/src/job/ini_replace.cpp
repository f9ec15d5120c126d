#include "ini_replace.h"

#include "path_text.h"
#include "platform/file_sync.h"

#include <QFile>
#include <QLockFile>
#include <QMap>
#include <QSettings>
#include <QUuid>

#include <filesystem>
#include <system_error>

namespace {

// Another process's QSettings holds the lock only while it writes a small file.
constexpr int kLockWaitMs = 10000;

IniReplaceResult failure(const QString& what) {
    return {false, what};
}

// Removes a staging file on every way out unless it became the ini file.
class StagingFile {
public:
    explicit StagingFile(QString path) : path_(std::move(path)) {}
    ~StagingFile() {
        if (armed_)
            QFile::remove(path_);
    }
    StagingFile(const StagingFile&) = delete;
    StagingFile& operator=(const StagingFile&) = delete;
    const QString& path() const { return path_; }
    void release() { armed_ = false; }

private:
    QString path_;
    bool armed_ = true;
};

// The staging file starts as a copy of the current file (or empty), with its permissions.
IniReplaceResult create_staging(const QString& iniPath, const QString& stagePath,
                                IniOtherKeys others) {
    QFile current(iniPath);
    const bool exists = current.exists();
    QByteArray base;
    if (others == IniOtherKeys::Keep && exists) {
        if (!current.open(QIODevice::ReadOnly))
            return failure(
                QStringLiteral("Cannot read %1: %2").arg(iniPath, current.errorString()));
        base = current.readAll();
    }
    QFile staged(stagePath);
    if (!staged.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return failure(QStringLiteral("Cannot create %1: %2").arg(stagePath, staged.errorString()));
    if (exists)
        staged.setPermissions(current.permissions());
    if (staged.write(base) != base.size() || !staged.flush())
        return failure(QStringLiteral("Cannot write %1: %2").arg(stagePath, staged.errorString()));
    return {};
}

// Lets Qt write the new content into the staging file; gives what each key must read back as.
IniReplaceResult render(const QString& stagePath, const QList<QPair<QString, QVariant>>& values,
                        QMap<QString, QVariant>* expected) {
    QSettings staged(stagePath, QSettings::IniFormat);
    staged.setAtomicSyncRequired(true);
    for (const QString& key : staged.allKeys())
        expected->insert(key, staged.value(key));
    for (const auto& value : values) {
        staged.setValue(value.first, value.second);
        // Numbers and strings alike read back from an ini file as their text.
        expected->insert(value.first, QVariant(value.second.toString()));
    }
    staged.sync();
    // A format error only means that a line of the old file was not understood; Qt leaves it
    // out, and the check below compares with what Qt did understand.
    if (staged.status() == QSettings::AccessError)
        return failure(QStringLiteral("Cannot write %1.").arg(stagePath));
    return {};
}

// Reads the file under a name no QSettings has cached, so that the disk's content is checked.
IniReplaceResult verify(const QString& path, const QMap<QString, QVariant>& expected) {
    QSettings written(path, QSettings::IniFormat);
    const QStringList keys = written.allKeys();
    bool same = written.status() == QSettings::NoError && keys.size() == expected.size();
    for (auto it = expected.cbegin(); same && it != expected.cend(); ++it)
        same = written.contains(it.key()) && written.value(it.key()) == it.value();
    if (!same)
        return failure(QStringLiteral("%1 did not read back as written.").arg(path));
    return {};
}

} // namespace

IniReplaceResult replace_ini_values(const QString& iniPath,
                                    const QList<QPair<QString, QVariant>>& values,
                                    IniOtherKeys others) {
    QLockFile lock(iniPath + QStringLiteral(".lock"));
    if (!lock.tryLock(kLockWaitMs))
        return failure(QStringLiteral("Cannot lock %1.lock.").arg(iniPath));

    const QString unique = QUuid::createUuid().toString(QUuid::WithoutBraces);
    StagingFile stage(iniPath + QStringLiteral(".stage-") + unique);
    StagingFile check(iniPath + QStringLiteral(".check-") + unique);

    IniReplaceResult result = create_staging(iniPath, stage.path(), others);
    if (!result.ok)
        return result;
    QMap<QString, QVariant> expected;
    result = render(stage.path(), values, &expected);
    if (!result.ok)
        return result;
    if (!QFile::rename(stage.path(), check.path()))
        return failure(QStringLiteral("Cannot rename %1.").arg(stage.path()));
    result = verify(check.path(), expected);
    if (!result.ok)
        return result;

    if (const std::error_code ec = platform::sync_file(to_path(check.path()).string()))
        return failure(QStringLiteral("Cannot flush %1: %2")
                           .arg(check.path(), QString::fromStdString(ec.message())));
    std::error_code ec;
    std::filesystem::rename(to_path(check.path()), to_path(iniPath), ec);
    if (ec)
        return failure(QStringLiteral("Cannot replace %1: %2")
                           .arg(iniPath, QString::fromStdString(ec.message())));
    check.release();
    // The new file is in place and complete; a folder that cannot be flushed only weakens what
    // survives a power cut, so it does not turn the replacement into a failure.
    platform::sync_parent_directory(to_path(iniPath).string());
    return {};
}
