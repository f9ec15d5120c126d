/*
 * Writes JSON trace lines to a file truncated on open, one line per call, flushing each so it is
 * complete on disk.
 */
#include "trace_writer.h"

namespace platform::replay {

TraceWriter::TraceWriter(const std::string& path)
    : out_(path, std::ios::out | std::ios::trunc | std::ios::binary), ok_(out_.good()) {}

void TraceWriter::write(const json& line) {
    // The text is built before locking, so concurrent writers wait only for the stream write and
    // flush.
    const std::string text = dump_line(line);
    std::lock_guard<std::mutex> lock(mutex_);
    out_ << text << '\n';
    out_.flush();
}

} // namespace platform::replay
