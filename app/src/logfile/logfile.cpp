/*
 * Sends every Qt message of the process, and library log lines routed through qDebug, to the log
 * file. start() installs this routing and writes the banner; each later message reopens the file
 * to append one line. The shared mutex keeps concurrent writers from mixing their lines.
 */
#include "logfile.h"

#include "lib_log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QTextStream>

namespace logfile {
namespace {

// Worker threads log at the same time; one append cycle at a time keeps lines whole.
QMutex g_mutex;

void append(const QString& text) {
    QMutexLocker lock(&g_mutex);
    QFile file(QString::fromLatin1(kLogFileName));
    // The file is opened and closed for each line. If it cannot be opened, that line is dropped
    // silently.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    QTextStream out(&file);
    out << text << Qt::endl;
}

// Type and context are ignored, so debug, warning and other messages all land as plain lines.
void message_handler(QtMsgType, const QMessageLogContext&, const QString& message) {
    append(message);
}

} // namespace

QString application_name() {
    const QString file = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return file.section(QLatin1Char('.'), 0, 0);
}

QString banner(const QString& app_name) {
    return QStringLiteral("----------- %1 %2 %3 -----------")
        .arg(app_name, QString::fromLatin1(kToolVersion),
             QDateTime::currentDateTime().toString(QStringLiteral("yyyy MM dd hh:mm")));
}

void start(const QString& app_name, Earlier earlier) {
    qInstallMessageHandler(message_handler);
    lib_log_set_sink([](const std::string& line) {
        // The line carries its own newline; the handler adds the line end.
        std::string text = line;
        // Only one trailing newline is removed; the Qt::endl in append() puts the line end back.
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        qDebug().noquote() << QString::fromLocal8Bit(text.data(), static_cast<int>(text.size()));
    });

    QMutexLocker lock(&g_mutex);
    QFile file(QString::fromLatin1(kLogFileName));
    const QIODevice::OpenMode mode =
        earlier == Earlier::Keep ? QIODevice::Append : QIODevice::Truncate;
    if (!file.open(QIODevice::WriteOnly | mode | QIODevice::Text))
        return;
    QTextStream out(&file);
    // The '\n' followed by Qt::endl leaves an empty line after the banner.
    out << banner(app_name) << '\n' << Qt::endl;
}

} // namespace logfile
