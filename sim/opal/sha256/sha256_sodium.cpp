/*
 * Implements Sha256 with libsodium's streaming crypto_hash_sha256 state, which State holds by
 * value. The library is initialised once, on the first construction of any Sha256.
 */
#include "sha256.h"

#include <sodium.h>

#include <stdexcept>

namespace sim::opal {

struct Sha256::State {
    crypto_hash_sha256_state hash;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // Once per process; sodium_init is safe to call from several threads.
    static const bool ready = sodium_init() >= 0;
    // The result of sodium_init is kept in a static, so after a failed initialisation every later
    // construction throws as well.
    if (!ready)
        throw std::runtime_error("libsodium cannot be initialised");
    crypto_hash_sha256_init(&state_->hash);
}

Sha256::~Sha256() = default;

void Sha256::update(const std::uint8_t* data, std::size_t length) {
    crypto_hash_sha256_update(&state_->hash, data, length);
}

Sha256Digest Sha256::finish() {
    // Checks that libsodium's output size equals the 32-byte digest type, so final writes exactly
    // into the array.
    static_assert(crypto_hash_sha256_BYTES == Sha256Digest().size());
    Sha256Digest digest;
    crypto_hash_sha256_final(&state_->hash, digest.data());
    return digest;
}

} // namespace sim::opal
