#pragma once
// SHA-256 (FIPS 180-4), for PIN digests and the shadow MBR file's integrity check.

#include <array>
#include <cstddef>
#include <cstdint>

namespace sim::opal {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    void update(const std::uint8_t* data, std::size_t length);
    // Ends the hash; the object must not be updated afterwards.
    Sha256Digest finish();

private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> block_{};
    std::size_t block_used_ = 0;
    std::uint64_t total_bytes_ = 0;
};

Sha256Digest sha256(const std::uint8_t* data, std::size_t length);

} // namespace sim::opal
