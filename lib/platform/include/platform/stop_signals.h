#pragma once
// SIGINT and SIGTERM ask the process to stop instead of killing it: the handler sets the stop
// request (stop.h), which child tools and the job's steps obey, writes the program's note to
// standard error and, when an event loop listens, one byte to its wake-up descriptor. Nothing
// else happens in the handler; the rest is up to whoever reads the request. The handler resets
// itself, so a second signal kills at once.

namespace platform {

class StopOnSignals {
public:
    // `note`: what the operator reads on standard error (copied, at most 255 bytes).
    // `wake_fd`: a descriptor that gets one byte per stop signal, or -1 (POSIX only).
    explicit StopOnSignals(const char* note, int wake_fd = -1);
    // The default handling again.
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;
};

} // namespace platform
