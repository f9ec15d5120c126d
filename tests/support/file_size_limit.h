#pragma once
// Makes this process's file writes fail past a size, the way a full disk does (root included):
// a write that would grow a file beyond `bytes` fails with "file too large" instead of
// stopping the process. The previous limit comes back when the object ends.

#include <cstdint>

namespace testing_support {

class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // False where the system has no such limit; the test should then be skipped.
    bool active() const { return active_; }

private:
    bool active_ = false;
    std::uint64_t previous_ = 0;
    void (*previous_handler_)(int) = nullptr;
};

} // namespace testing_support
