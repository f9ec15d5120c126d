#pragma once
// SHA-256 for PIN digests and the shadow MBR file's integrity check, from the system's
// cryptographic library: libsodium, or CNG on Windows (sha256/).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace sim::opal {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const std::uint8_t* data, std::size_t length);
    // Ends the hash; the object must not be updated afterwards.
    Sha256Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

inline Sha256Digest sha256(const std::uint8_t* data, std::size_t length) {
    Sha256 hash;
    hash.update(data, length);
    return hash.finish();
}

} // namespace sim::opal
