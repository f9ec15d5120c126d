#pragma once
// A process-wide request to stop: set from a signal handler (it only stores a flag), read by
// long work that can end early and leave things clean (child tools, the job's steps).

namespace platform {

// Async-signal-safe.
void request_stop() noexcept;
bool stop_requested() noexcept;
// For tests and for a front end that starts over.
void clear_stop() noexcept;

} // namespace platform
