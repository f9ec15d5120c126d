// SIGINT and SIGTERM become a stop request and a byte for the event loop, once.

#include "platform/stop.h"
#include "platform/stop_signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool handler_is_default(int sig) {
    struct sigaction current {};
    ::sigaction(sig, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

TEST(StopOnSignals, EachStopSignalSetsTheRequestWakesTheLoopAndThenKillsAsUsual) {
    for (const int sig : {SIGINT, SIGTERM}) {
        int pipe_fds[2];
        ASSERT_EQ(::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC), 0);
        platform::request_stop();
        {
            const platform::StopOnSignals handlers("", pipe_fds[1]);
            EXPECT_FALSE(platform::stop_requested()) << "a stale request is cleared";
            EXPECT_FALSE(handler_is_default(sig));
            ASSERT_EQ(std::raise(sig), 0);
            EXPECT_TRUE(platform::stop_requested()) << sig;
            char bytes[4];
            EXPECT_EQ(::read(pipe_fds[0], bytes, sizeof bytes), 1) << sig;
            // The handler has reset itself: a second signal would end the process at once.
            EXPECT_TRUE(handler_is_default(sig)) << sig;
        }
        EXPECT_TRUE(handler_is_default(SIGINT));
        EXPECT_TRUE(handler_is_default(SIGTERM));
        platform::clear_stop();
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
    }
}

} // namespace
