/*
 * Implements Sha256 on Windows CNG. One SHA-256 algorithm provider is opened on first use and kept
 * for the whole process. Each Sha256 object owns a hash handle created from that provider, which
 * update feeds and finish closes. Every BCrypt failure is turned into a std::runtime_error that
 * carries the call's name and its NTSTATUS.
 */
#include "sha256.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

namespace sim::opal {

namespace {

// Success returns at once. A failure throws with the call name and the status as eight hex digits,
// so the message shows which BCrypt step failed.
void check(NTSTATUS status, const char* what) {
    if (BCRYPT_SUCCESS(status))
        return;
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (NTSTATUS 0x%08lX)", what,
                  static_cast<unsigned long>(status));
    throw std::runtime_error(text);
}

// The provider is opened once and kept for the process; hash objects are cheap.
BCRYPT_ALG_HANDLE sha256_provider() {
    // The function-local static is initialised once and is thread-safe. If the lambda throws,
    // nothing is stored, so the next call tries to open the provider again.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        check(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0),
              "BCryptOpenAlgorithmProvider(SHA256)");
        return handle;
    }();
    return provider;
}

} // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The handle stays null when BCryptCreateHash throws, so the destructor only destroys a handle
    // that was actually created.
    ~State() {
        if (hash != nullptr)
            BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    check(BCryptCreateHash(sha256_provider(), &state_->hash, nullptr, 0, nullptr, 0, 0),
          "BCryptCreateHash");
}

Sha256::~Sha256() = default;

void Sha256::update(const std::uint8_t* data, std::size_t length) {
    // BCryptHashData takes at most 4 GiB at a time.
    constexpr std::size_t kMaxPiece = std::numeric_limits<ULONG>::max();
    // Data is fed in pieces of at most ULONG max bytes. For example, a 5 GiB buffer goes in as
    // 4294967295 bytes, then the remaining 1073741825.
    while (length > 0) {
        const std::size_t piece = length < kMaxPiece ? length : kMaxPiece;
        // BCryptHashData's input parameter is a non-const PUCHAR, so the const pointer is cast to
        // match it.
        check(BCryptHashData(state_->hash, const_cast<PUCHAR>(data), static_cast<ULONG>(piece), 0),
              "BCryptHashData");
        data += piece;
        length -= piece;
    }
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest;
    check(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0),
          "BCryptFinishHash");
    return digest;
}

} // namespace sim::opal
