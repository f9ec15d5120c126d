#include "qcsv.h"

#include "lib_log.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QTextStream>

#include <memory>

namespace {

void write_rows(QTextStream& out, const QCSV::Table& table, QChar separator, QChar terminator) {
    for (const QStringList& row : table) {
        for (int i = 0; i < row.size(); ++i) {
            out << row.at(i);
            out << (i + 1 < row.size() ? separator : terminator);
        }
    }
    out.flush();
}

// Names tried before a new record gives up: far more records of one serial than a line makes.
constexpr int kMaxNameTries = 10000;

} // namespace

QCSV::QCSV(QObject* parent) : QObject(parent) {}

QCSV::~QCSV() = default;

int QCSV::write_raw(const Table& table, const QString& fileName, const QString& folder) {
    lastError_.clear();
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(fileName);

    // Overwriting goes through a temporary file so that a full disk never leaves half a record.
    std::unique_ptr<QFileDevice> file;
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Text;
    if (overwrite_) {
        file = std::make_unique<QSaveFile>(path);
    } else {
        file = std::make_unique<QFile>(path);
        mode |= QIODevice::Append;
    }
    if (!file->open(mode)) {
        LIB_LOG(LOG_CRITICAL, L"Open %ls failed.", path.toStdWString().c_str());
        lastError_ = QStringLiteral("%1 cannot be opened: %2").arg(path, file->errorString());
        return -1;
    }

    QTextStream out(file.get());
    write_rows(out, table, separator_, terminator_);

    // Flush before committing: Qt 5 does not check the flush that closing does (QTBUG-75077)
    // and would rename a truncated file into place.
    bool written = out.status() == QTextStream::Ok && file->flush();
    QString cause = file->errorString();
    if (auto* save = dynamic_cast<QSaveFile*>(file.get())) {
        if (!written)
            save->cancelWriting(); // keep the previous file
        else if (!save->commit()) {
            written = false;
            cause = save->errorString();
        }
    }
    if (!written) {
        LIB_LOG(LOG_CRITICAL, L"Write %ls failed. %ls", path.toStdWString().c_str(),
                cause.toStdWString().c_str());
        lastError_ = QStringLiteral("%1 cannot be written: %2").arg(path, cause);
        return -1;
    }
    return 0;
}

int QCSV::write_new(const Table& table, const QString& baseName, const QString& folder,
                    QString* written) {
    lastError_.clear();
    QDir().mkpath(folder);
    const QDir dir(folder);
    // Named after the first name it would take: that is the record the operator looks for.
    const QString wanted = dir.filePath(baseName + QStringLiteral(".csv"));
    QTemporaryFile file(dir.filePath(QStringLiteral(".record-XXXXXX")));
    if (!file.open()) {
        LIB_LOG(LOG_CRITICAL, L"Open %ls failed.", wanted.toStdWString().c_str());
        lastError_ = QStringLiteral("%1 cannot be opened: %2").arg(wanted, file.errorString());
        return -1;
    }
    {
        QTextStream out(&file);
        write_rows(out, table, separator_, terminator_);
        if (out.status() != QTextStream::Ok || !file.flush()) {
            lastError_ =
                QStringLiteral("%1 cannot be written: %2").arg(file.fileName(), file.errorString());
            LIB_LOG(LOG_CRITICAL, "%s", lastError_.toUtf8().constData());
            return -1;
        }
    }
    file.close();
    for (int n = 1; n <= kMaxNameTries; ++n) {
        const QString name = n == 1 ? baseName + QStringLiteral(".csv")
                                    : QStringLiteral("%1_%2.csv").arg(baseName).arg(n);
        // QFile::rename never replaces an existing file.
        if (dir.exists(name) || !QFile::rename(file.fileName(), dir.filePath(name)))
            continue;
        file.setAutoRemove(false);
        if (written)
            *written = name;
        return 0;
    }
    lastError_ = QStringLiteral("%1 has no free name for a record of %2").arg(folder, baseName);
    LIB_LOG(LOG_CRITICAL, "%s", lastError_.toUtf8().constData());
    return -1;
}
