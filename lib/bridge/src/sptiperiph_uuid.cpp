/*
 * Makes random UUIDs from the platform random source. PlatformRandomEngine turns source bytes into
 * engine words for Boost's random generator, and uuid_text formats the result.
 */
#include "sptiperiph_uuid.h"

#include "platform/random_source.h"
#include "platform/services.h"

#include <boost/uuid/entropy_error.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

PlatformRandomEngine::result_type PlatformRandomEngine::operator()() {
    std::uint8_t bytes[sizeof(result_type)] = {};
    std::string error;
    // A failed fill throws instead of returning zeroed bytes, so no UUID is built from them.
    if (!platform::random().fill(bytes, sizeof bytes, &error))
        throw boost::uuids::entropy_error(0, error);
    // Little-endian, so that the generator lays the source's bytes into the UUID in their order.
    result_type value = 0;
    for (std::size_t i = sizeof bytes; i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

boost::uuids::uuid generate_user_uuid() {
    PlatformRandomEngine engine;
    boost::uuids::basic_random_generator<PlatformRandomEngine> generator(engine);
    return generator();
}

std::string uuid_text(const boost::uuids::uuid& uuid) {
    return boost::uuids::to_string(uuid);
}
