/*
 * Installs a sink on construction that appends each log line under mutex_, and removes it on
 * destruction so it never outlives the object.
 */
#include "log_capture.h"

#include "lib_log.h"

namespace testing_support {

LogCapture::LogCapture() {
    lib_log_set_sink([this](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    });
}

LogCapture::~LogCapture() {
    lib_log_set_sink(nullptr);
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

// An empty text matches every line.
std::vector<std::string> LogCapture::matching(const std::string& text) const {
    std::vector<std::string> out;
    for (const auto& l : lines())
        if (l.find(text) != std::string::npos)
            out.push_back(l);
    return out;
}

} // namespace testing_support
