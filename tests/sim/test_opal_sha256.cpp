// The virtual Opal drive's SHA-256 against the published test vectors, whole and in pieces.

#include "sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using sim::opal::Sha256;
using sim::opal::Sha256Digest;

std::string hex(const Sha256Digest& digest) {
    std::string text;
    char byte[3];
    for (std::uint8_t b : digest) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        text += byte;
    }
    return text;
}

const std::uint8_t* bytes(const std::string& text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

struct KnownAnswer {
    std::string message;
    const char* digest;
};

// FIPS 180-2, appendix B, and the empty message.
const KnownAnswer kKnownAnswers[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

} // namespace

TEST(OpalSha256, KnownAnswers) {
    for (const KnownAnswer& k : kKnownAnswers)
        EXPECT_EQ(hex(sim::opal::sha256(bytes(k.message), k.message.size())), k.digest)
            << k.message.size() << " bytes";
}

// The shadow MBR is hashed piece by piece: any cut gives the digest of the whole.
TEST(OpalSha256, PiecesGiveTheDigestOfTheWhole) {
    for (const KnownAnswer& k : kKnownAnswers) {
        for (std::size_t piece : {1u, 55u, 63u, 64u, 65u, 4096u}) {
            if (piece < 64 && k.message.size() > 4096)
                continue; // a million single bytes add nothing but time
            Sha256 hash;
            for (std::size_t at = 0; at < k.message.size(); at += piece) {
                const std::size_t n = std::min(piece, k.message.size() - at);
                hash.update(bytes(k.message) + at, n);
            }
            EXPECT_EQ(hex(hash.finish()), k.digest) << k.message.size() << " in " << piece;
        }
    }
}
