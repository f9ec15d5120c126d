// Random version-4 UUIDs from the platform's random source.
#include "sptiperiph_uuid.h"

#include "platform/random_source.h"
#include "platform/services.h"
#include "scoped_services.h"

#include <boost/uuid/entropy_error.hpp>
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <set>

namespace {

// Pseudo-random bytes, so that many UUIDs cover many bit patterns reproducibly.
class SeededRandom : public platform::RandomSource {
public:
    // Counts fill calls, so a test can confirm the UUID generator drew its bytes from the
    // installed source.
    int requests = 0;
    // Fills every requested byte from the Mersenne Twister, keeping only the low 8 bits of each
    // 32-bit draw, and always reports success, so the error string is left alone.
    bool fill(std::uint8_t* out, std::size_t length, std::string*) override {
        ++requests;
        for (std::size_t i = 0; i < length; ++i)
            out[i] = static_cast<std::uint8_t>(engine_());
        return true;
    }

private:
    // A fixed seed makes every run produce the same byte sequence, so a UUID that fails the
    // pattern can be reproduced.
    std::mt19937 engine_{20240131};
};

class FailingRandom : public platform::RandomSource {
public:
    // Writes its message into error and returns false; the test expects exactly this text as the
    // what() of the thrown entropy_error.
    bool fill(std::uint8_t*, std::size_t, std::string* error) override {
        *error = "BCryptGenRandom failed (0xc0000001)";
        return false;
    }
};

class UserUuid : public ::testing::Test {
protected:
    // Puts the given source into an otherwise default Services bundle and installs it through the
    // fixture's ScopedServices member, which lives as long as the test.
    void use(std::shared_ptr<platform::RandomSource> source) {
        platform::Services services;
        services.random = std::move(source);
        installed_.install(services);
    }

private:
    testing_support::ScopedServices installed_;
};

TEST_F(UserUuid, EveryUuidHasVersionFourAndTheRfcVariant) {
    auto source = std::make_shared<SeededRandom>();
    use(source);
    // The third group must begin with 4 and the fourth with 8, 9, a or b, in lowercase hex with
    // dashes at the fixed positions.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
        const std::string text = uuid_text(generate_user_uuid());
        EXPECT_TRUE(std::regex_match(text, form)) << text;
        seen.insert(text);
    }
    // 500 distinct strings from 500 calls show that no UUID repeated over the seeded byte stream.
    EXPECT_EQ(seen.size(), 500u);
    EXPECT_GT(source->requests, 0);
}

TEST_F(UserUuid, FailingSourceRaisesTheEntropyErrorWithItsText) {
    use(std::make_shared<FailingRandom>());
    try {
        generate_user_uuid();
        FAIL() << "no entropy error";
    } catch (const boost::uuids::entropy_error& e) {
        EXPECT_STREQ(e.what(), "BCryptGenRandom failed (0xc0000001)");
    }
}

TEST_F(UserUuid, WithoutAnInstalledSourceTheErrorSaysSo) {
    // With no random source installed, generation still reports failure as the same entropy_error
    // type.
    use(nullptr);
    EXPECT_THROW(generate_user_uuid(), boost::uuids::entropy_error);
}

} // namespace
