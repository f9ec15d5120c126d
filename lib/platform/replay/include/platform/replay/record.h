#pragma once
// Recording at the platform seam. Every service of a backend is wrapped so that what it is
// asked and what it answers is also appended to a trace file, one JSON object per line: the
// USB tree the walk was given, volume facts, every device request (path, CDB, direction,
// time-out, data out) with its outcome (system error, status, sense, data in), error texts,
// random bytes, format runs and device notices. Each line is flushed as it is written, so a
// crash keeps everything before it.

#include "platform/services.h"

#include <string>

namespace platform::replay {

// Wraps every member of `inner` into `recording` (members left empty stay empty). Returns false and
// sets `error` when the trace file cannot be created; the file is replaced if it exists.
bool record_services(const Services& inner, const std::string& trace_path, Services* recording,
                     std::string* error);

} // namespace platform::replay
