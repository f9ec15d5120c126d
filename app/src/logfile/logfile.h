#pragma once
// log.txt in the working directory: one banner per start, then one line per Qt message of the
// whole process, library log lines included.

#include <QString>

namespace logfile {

constexpr const char* kToolVersion = "[v1.15.8.0119]";
constexpr const char* kLogFileName = "log.txt";

// What start() does with the log of an earlier run. Both front ends keep it and append (one
// banner per start), so that no job's log is lost, whichever program ran it.
enum class Earlier { Truncate, Keep };

// Installs the process-wide message handler, routes library log lines into it, truncates the
// log file (or keeps it and appends) and writes the banner for `app_name`. A file that cannot be
// opened is skipped quietly.
void start(const QString& app_name, Earlier earlier = Earlier::Truncate);

// The application's name: the executable's file name up to its first dot ("tool.new.exe" gives
// "tool"), whatever the platform's own rule.
QString application_name();

// The banner line for a start at the current local time, without line ends.
QString banner(const QString& app_name);

} // namespace logfile
