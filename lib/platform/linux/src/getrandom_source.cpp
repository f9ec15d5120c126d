#include "platform/linux/getrandom_source.h"

#include "platform/linux/linux_errors.h"

#include <sys/random.h>

#include <cerrno>

namespace platform::linux_backend {

bool GetrandomSource::fill(std::uint8_t* out, std::size_t length, std::string* error) {
    std::size_t done = 0;
    while (done < length) {
        // Large requests may come back short; small ones never do once the pool is ready.
        const ssize_t n = ::getrandom(out + done, length - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            if (error != nullptr)
                *error = "getrandom: " + errno_failure_text(err);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace platform::linux_backend
