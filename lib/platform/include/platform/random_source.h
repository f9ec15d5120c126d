#pragma once
// The system's cryptographic random source.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class RandomSource {
public:
    virtual ~RandomSource() = default;

    // Fills `out` with `length` random bytes. On failure returns false and sets `error` to a
    // text that names the failing system request and its error.
    virtual bool fill(std::uint8_t* out, std::size_t length, std::string* error) = 0;
};

} // namespace platform
