#pragma once
// The random source of a simulated machine: the system's own, or a seeded sequence that repeats
// from run to run. Failures can be injected; they name the request that failed, as the system's
// source does.

#include "platform/random_source.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace platform_sim {

class SimRandomSource : public platform::RandomSource {
public:
    // No seed: bytes from std::random_device.
    explicit SimRandomSource(std::optional<std::uint64_t> seed = std::nullopt);

    bool fill(std::uint8_t* out, std::size_t length, std::string* error) override;

    // The next `count` requests fail naming `failing_request` ("BCryptGenRandom", ...).
    void inject_failure(const std::string& failing_request, int count = 1);

private:
    std::mutex mutex_;
    std::optional<std::uint64_t> state_;
    std::string failing_request_;
    int failures_left_ = 0;
};

} // namespace platform_sim
