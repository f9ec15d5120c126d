#pragma once
// A TCG authority with a C_PIN (SID of the Admin SP, Admin1 of the Locking SP). The drive keeps
// only a salted digest of the PIN, as drives do, so the saved state holds no password.

#include "block_fields.h"
#include "sha256.h"

#include <array>
#include <cstdint>

namespace sim::opal {

struct PinDigest {
    std::array<std::uint8_t, 16> salt{};
    Sha256Digest digest{};

    // The digest of `pin` under a fresh random salt.
    static PinDigest of(const Bytes& pin);
    bool matches(const Bytes& pin) const;
};

class Authority {
public:
    // Failed authentications in a row after which the authority is locked out until the next
    // power cycle (the C_PIN's TryLimit; its Tries count is volatile).
    static constexpr unsigned kTryLimit = 5;

    explicit Authority(PinDigest pin) : pin_(pin) {}

    // kStatusSuccess (and the failure count starts again), kStatusNotAuthorized for a wrong
    // password (it counts as a try), or kStatusAuthorityLockedOut once kTryLimit tries failed.
    std::uint8_t authenticate(const Bytes& password);

    void set_pin(const Bytes& pin) { pin_ = PinDigest::of(pin); }
    const PinDigest& pin() const { return pin_; }
    bool locked_out() const { return failed_tries_ >= kTryLimit; }
    void power_cycle() { failed_tries_ = 0; }

private:
    PinDigest pin_;
    unsigned failed_tries_ = 0;
};

} // namespace sim::opal
