/*
 * Keeps one process-wide SenseLog that receives each sense line through set_sense_sink. Each line
 * is trimmed, written to the library log as a warning, stored as its device's latest line, and
 * echoed to `err` when verbose. A mutex guards the stored lines and the settings, since parallel
 * workers may report at once.
 */
#include "sense_log.h"

#include "console_stream.h"
#include "lib_log.h"

namespace {

SenseLog& the_log() {
    static SenseLog log;
    return log;
}

std::string without_line_end(std::string line) {
    // Strips only trailing newlines and spaces; an all-blank line becomes empty.
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

} // namespace

void SenseLog::install(bool verbose, std::ostream& err) {
    SenseLog& log = the_log();
    {
        const std::lock_guard<std::mutex> lock(log.mutex_);
        log.verbose_ = verbose;
        log.err_ = &err;
    }
    set_sense_sink(
        [&log](const std::string& device, const std::string& line) { log.record(device, line); });
}

std::string SenseLog::last(const std::string& device) {
    SenseLog& log = the_log();
    const std::lock_guard<std::mutex> lock(log.mutex_);
    const auto it = log.last_.find(device);
    return it == log.last_.end() ? std::string() : it->second;
}

void SenseLog::record(const std::string& device, const std::string& line) {
    const std::string text = without_line_end(line);
    // Logged before the lock is taken, so the library log call never runs while holding mutex_.
    LIB_LOG(LOG_WARNING, "%s: %s", device.c_str(), text.c_str());
    const std::lock_guard<std::mutex> lock(mutex_);
    // Only the latest line per device is kept, and an earlier one is overwritten.
    last_[device] = text;
    if (verbose_ && err_)
        *err_ << device << ": " << text << '\n' << std::flush;
}
