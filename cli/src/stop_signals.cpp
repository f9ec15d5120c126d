/*
 * For the object's lifetime, SIGINT and SIGTERM request a platform stop instead of killing the
 * process. The destructor puts back the default actions.
 */
#include "stop_signals.h"

#include "platform/stop.h"

#include <csignal>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

const int kSignals[] = {SIGINT, SIGTERM};

extern "C" void on_stop_signal(int) {
    platform::request_stop();
#ifndef _WIN32
    static const char kNote[] = "kvlmp: stopping; the devices in progress fail. "
                                "Signal again to kill at once.\n";
    // Uses raw write because it is async-signal-safe, unlike stdio or streams.
    const ssize_t ignored = ::write(STDERR_FILENO, kNote, sizeof kNote - 1);
    (void)ignored;
#endif
}

} // namespace

StopOnSignals::StopOnSignals() {
    // Clears any stop left from earlier, so the new job does not end at once.
    platform::clear_stop();
    for (int sig : kSignals) {
#ifndef _WIN32
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        // SA_RESETHAND restores the default action after the first signal, so a second one kills.
        // SA_RESTART resumes interrupted system calls.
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
}
