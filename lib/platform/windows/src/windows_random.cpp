/*
 * Fills a buffer with random bytes from the system-preferred generator through BCryptGenRandom, at
 * most 0x10000000 bytes per call.
 */
#include "platform/windows/windows_random.h"

#include <cstdio>

namespace platform::windows_backend {

// 0x10000005 bytes take two calls, 0x10000000 then 5; a negative NTSTATUS stops at once, naming
// the failing chunk in error and leaving bytes already filled. A length of zero makes no call and
// returns true.
bool WindowsRandom::fill(std::uint8_t* out, std::size_t length, std::string* error) {
    while (length > 0) {
        const ULONG chunk = length > 0x10000000u ? 0x10000000u : static_cast<ULONG>(length);
        const NTSTATUS status =
            api_.BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "BCryptGenRandom failed for %lu bytes (NTSTATUS 0x%08lX)",
                          static_cast<unsigned long>(chunk), static_cast<unsigned long>(status));
            *error = text;
            return false;
        }
        out += chunk;
        length -= chunk;
    }
    return true;
}

} // namespace platform::windows_backend
