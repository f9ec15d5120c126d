/*
 * Parses a record's time text as an ISO date-time with optional milliseconds, or as a bare ISO
 * date. Impossible clock fields are rejected first. Texts without a zone take the caller's
 * zoneless time spec.
 */
#include "record_time.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

namespace {

// True for text with no 'T' at all, or when the trailing "Thh:mm[:ss]" names a real clock time:
// "T25:00" fails, and missing seconds count as 0.
bool clock_fields_valid(const QString& text) {
    static const QRegularExpression clock(
        QStringLiteral("T(\\d{2}):(\\d{2})(?::(\\d{2}))?(?:[.,]\\d+)?(?:Z|[+-]\\d{2}:?\\d{2})?$"));
    const QRegularExpressionMatch m = clock.match(text);
    if (!m.hasMatch())
        return !text.contains(QLatin1Char('T'));
    return QTime::isValid(m.captured(1).toInt(), m.captured(2).toInt(),
                          m.captured(3).isEmpty() ? 0 : m.captured(3).toInt());
}

} // namespace

bool parse_record_time(const QString& text, Qt::TimeSpec zoneless, QDateTime* time) {
    if (!clock_fields_valid(text))
        return false;
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) {
        const QDate day = QDate::fromString(text, Qt::ISODate);
        if (day.isValid())
            t = QDateTime(day, QTime(0, 0), zoneless);
    } else if (t.timeSpec() == Qt::LocalTime) {
        t.setTimeSpec(zoneless);
    }
    // On failure *time is left unchanged.
    if (!t.isValid())
        return false;
    *time = t;
    return true;
}
