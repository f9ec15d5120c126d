/*
 * Keeps one process-wide stop flag: a signal handler raises it, the work polls it, and clear_stop
 * lowers it before handlers are installed again.
 */
#include "platform/stop.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<bool> stop_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets the flag");

} // namespace

void request_stop() noexcept {
    stop_flag.store(true);
}

bool stop_requested() noexcept {
    return stop_flag.load();
}

void clear_stop() noexcept {
    stop_flag.store(false);
}

} // namespace platform
