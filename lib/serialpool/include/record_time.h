#pragma once
// Times that select production records: "2026-12-16", or an ISO 8601 date and time with or
// without seconds, milliseconds and a zone.

#include <QDateTime>
#include <QString>

// False for anything else, also for clock fields that are no time of day (Qt's own parser moves
// T25:00 and T24:30 into the next day). A time without a zone, and a date alone (its midnight),
// is taken in `zoneless`: Qt::LocalTime or Qt::UTC.
bool parse_record_time(const QString& text, Qt::TimeSpec zoneless, QDateTime* time);
