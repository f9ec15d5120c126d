/*
 * Carries stop signals into the event loop. On POSIX it makes a non-blocking socket pair: the
 * handlers from platform::StopOnSignals write to one end, and a QSocketNotifier on the other end
 * calls drain(). Without a pair, a 200 ms timer polls platform::stop_requested() instead and stops
 * after its first hit.
 */
#include "stop_signal_watcher.h"

#include "platform/stop.h"
#include "platform/stop_signals.h"

#include <QSocketNotifier>
#include <QTimer>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

StopSignalWatcher::StopSignalWatcher(const char* note, QObject* parent) : QObject(parent) {
#ifndef _WIN32
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) == 0) {
        // The handler must never block on a full pair.
        ::fcntl(fds_[1], F_SETFL, ::fcntl(fds_[1], F_GETFL) | O_NONBLOCK);
        ::fcntl(fds_[0], F_SETFL, ::fcntl(fds_[0], F_GETFL) | O_NONBLOCK);
        notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &StopSignalWatcher::drain);
    } else {
        // With both ends at -1, the handlers get no descriptor and the destructor closes nothing.
        fds_[0] = fds_[1] = -1;
    }
#endif
    // On Windows notifier_ is never set, so this path always runs there.
    if (notifier_ == nullptr) {
        constexpr int kPollMs = 200;
        poll_ = new QTimer(this);
        connect(poll_, &QTimer::timeout, this, [this] {
            if (platform::stop_requested()) {
                poll_->stop();
                emit stop_signalled();
            }
        });
        poll_->start(kPollMs);
    }
    // The handlers are installed last, once the end they write to and its reader exist.
    handlers_ = std::make_unique<platform::StopOnSignals>(note, fds_[1]);
}

StopSignalWatcher::~StopSignalWatcher() {
    // The handlers go before the descriptor they write to.
    handlers_.reset();
#ifndef _WIN32
    // The notifier is deleted before its descriptor is closed.
    delete notifier_;
    for (int fd : fds_) {
        if (fd >= 0)
            ::close(fd);
    }
#endif
}

void StopSignalWatcher::drain() {
#ifndef _WIN32
    char bytes[16];
    bool signalled = false;
    // The read end is non-blocking, so the loop ends when the pair is empty. Bytes from several
    // signals give one emit per drain.
    while (::read(fds_[0], bytes, sizeof bytes) > 0)
        signalled = true;
    if (signalled)
        emit stop_signalled();
#endif
}
