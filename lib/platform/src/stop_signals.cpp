/*
 * Installs handlers for SIGINT and SIGTERM that raise the stop flag. On POSIX the handler also
 * prints a prepared note to stderr and writes one byte to a wake descriptor, so a loop blocked on
 * that descriptor returns. The constructor lowers the flag, copies the note and stores the
 * descriptor before any handler goes in, so the handler only reads what is already filled. The
 * destructor restores default handling and drops the descriptor.
 */
#include "platform/stop_signals.h"

#include "platform/stop.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace platform {
namespace {

const int kSignals[] = {SIGINT, SIGTERM};

// Set before the handlers are installed and read only by them.
char g_note[256];
std::size_t g_note_length = 0;
std::atomic<int> g_wake_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

extern "C" void on_stop_signal(int) {
    request_stop();
#ifndef _WIN32
    // Both writes below can change errno, and the interrupted code may be in the middle of reading
    // it, so it is put back before returning.
    const int saved_errno = errno;
    if (g_note_length > 0) {
        const ssize_t ignored = ::write(STDERR_FILENO, g_note, g_note_length);
        (void)ignored;
    }
    const int wake = g_wake_fd.load();
    if (wake >= 0) {
        const char byte = 1;
        const ssize_t ignored = ::write(wake, &byte, 1);
        (void)ignored;
    }
    errno = saved_errno;
#endif
}

} // namespace

StopOnSignals::StopOnSignals(const char* note, int wake_fd) {
    clear_stop();
    // A note longer than 255 bytes is cut; no terminating NUL is stored, because write takes the
    // length.
    g_note_length = std::min(std::strlen(note), sizeof g_note - 1);
    std::memcpy(g_note, note, g_note_length);
    g_wake_fd.store(wake_fd);
    for (int sig : kSignals) {
#ifndef _WIN32
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        // SA_RESETHAND returns the signal to its default action once the handler runs, so a second
        // Ctrl-C ends the process outright. SA_RESTART lets interrupted system calls continue.
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        ::sigaction(sig, &action, nullptr);
#else
        std::signal(sig, on_stop_signal);
#endif
    }
}

StopOnSignals::~StopOnSignals() {
    for (int sig : kSignals)
        std::signal(sig, SIG_DFL);
    g_wake_fd.store(-1);
}

} // namespace platform
