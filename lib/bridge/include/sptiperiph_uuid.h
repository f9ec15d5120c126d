#pragma once
// Random version-4 UUIDs for the eFuse, drawn from the platform's cryptographic random source
// (platform::random()) through Boost's UUID generator.

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <limits>
#include <string>

// A uniform random bit generator over platform::random(). Throws boost::uuids::entropy_error
// with the source's error text (which names the failing system request) when the source fails.
class PlatformRandomEngine {
public:
    // The generator draws one unsigned long per engine call (4 bytes on Windows, 8 on Linux), so
    // the engine gives exactly that many: every byte the source gives lands in the UUID, in order.
    using result_type = unsigned long;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
    result_type operator()();
};

// A random UUID of version 4 and the RFC 4122 variant. Throws boost::uuids::entropy_error when
// the random source fails.
boost::uuids::uuid generate_user_uuid();

// The standard 36-character form: lowercase hexadecimal in groups of 8-4-4-4-12.
std::string uuid_text(const boost::uuids::uuid& uuid);
