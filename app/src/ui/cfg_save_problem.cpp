#include "cfg_save_problem.h"

#include "cfg_file_lock.h"
#include "platform/file_lock.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("QConfSettings", text);
}

} // namespace

QString cfg_save_problem(const QString& cfgPath) {
    const QFileInfo file(cfgPath);
    if (!file.exists())
        return tr("the file is missing");
    if (!file.isReadable())
        return tr("the file cannot be read");
    platform::FileLock::Outcome outcome{};
    std::string lockError;
    // Without waiting: a holder is named at once instead of being waited for again.
    if (!platform::FileLock::try_acquire(CfgFileLock::lock_path_for(cfgPath.toStdString()),
                                         &outcome, &lockError))
        return QString::fromStdString(lockError);
    if (!file.isWritable())
        return tr("the file is read-only");
    // The file is replaced by a new one beside it.
    if (!QFileInfo(file.absolutePath()).isWritable())
        return tr("its folder %1 is read-only").arg(file.absolutePath());
    return tr("it could not be read or written back (see log.txt)");
}
