#pragma once
// Appends trace lines from any thread; each line is flushed at once.

#include "trace_json.h"

#include <fstream>
#include <mutex>
#include <string>

namespace platform::replay {

class TraceWriter {
public:
    // Check ok() before use.
    explicit TraceWriter(const std::string& path);
    bool ok() const { return ok_; }
    void write(const json& line);

private:
    std::mutex mutex_;
    std::ofstream out_;
    bool ok_;
};

} // namespace platform::replay
