/*
 * Lowers the soft file-size limit for the object's life and ignores SIGXFSZ meanwhile; the
 * destructor restores both only if the constructor succeeded.
 */
#include "file_size_limit.h"

#include <csignal>

#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#define KVL_HAVE_RLIMIT_FSIZE 1
#endif

namespace testing_support {

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
#ifdef KVL_HAVE_RLIMIT_FSIZE
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    previous_ = limit.rlim_cur;
    // Without this the kernel ends the process with SIGXFSZ instead of failing the write.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit changes; a value above the hard limit makes setrlimit fail, leaving
    // active_ false.
    limit.rlim_cur = bytes;
    active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    if (!active_)
        std::signal(SIGXFSZ, previous_handler_);
#else
    (void)bytes;
#endif
}

FileSizeLimit::~FileSizeLimit() {
#ifdef KVL_HAVE_RLIMIT_FSIZE
    if (!active_)
        return;
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // Rereads the limits so the current hard limit is kept.
    limit.rlim_cur = previous_;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous_handler_);
#endif
}

} // namespace testing_support
