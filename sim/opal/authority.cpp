/*
 * Keeps PINs as salted SHA-256 digests, checks passwords against them, and counts failed
 * authentications toward the lockout that Authority::locked_out reports.
 */
#include "authority.h"

#include <random>

namespace sim::opal {

namespace {

// Salt first, then PIN; matches() must hash in this same order to reproduce the stored digest.
Sha256Digest salted_digest(const std::array<std::uint8_t, 16>& salt, const Bytes& pin) {
    Sha256 hash;
    hash.update(salt.data(), salt.size());
    hash.update(pin.data(), pin.size());
    return hash.finish();
}

} // namespace

PinDigest PinDigest::of(const Bytes& pin) {
    // Each salt byte is a fresh random_device draw, so digests of one PIN differ.
    std::random_device source;
    PinDigest result;
    for (auto& byte : result.salt)
        byte = std::uint8_t(source());
    result.digest = salted_digest(result.salt, pin);
    return result;
}

bool PinDigest::matches(const Bytes& pin) const {
    const Sha256Digest candidate = salted_digest(salt, pin);
    // Compare every byte so that the time taken says nothing about where they differ.
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < digest.size(); ++i)
        difference |= std::uint8_t(candidate[i] ^ digest[i]);
    return difference == 0;
}

std::uint8_t Authority::authenticate(const Bytes& password) {
    if (locked_out())
        return kStatusAuthorityLockedOut;
    // With kTryLimit 5, the fifth consecutive miss locks out; later calls return locked-out
    // without checking.
    if (!pin_.matches(password)) {
        ++failed_tries_;
        return kStatusNotAuthorized;
    }
    failed_tries_ = 0;
    return kStatusSuccess;
}

} // namespace sim::opal
