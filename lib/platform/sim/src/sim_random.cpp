/*
 * Fills buffers from a seeded splitmix64 sequence when a seed was given, otherwise from
 * std::random_device, all under one mutex. An injected failure takes priority over both, and each
 * call uses up one of them whatever its length. The seeded state advances by one step per byte, so
 * the bytes depend on the seed and the total bytes drawn so far.
 */
#include "platform/sim/sim_random.h"

#include <exception>
#include <random>

namespace platform_sim {

SimRandomSource::SimRandomSource(std::optional<std::uint64_t> seed) : state_(seed) {}

bool SimRandomSource::fill(std::uint8_t* out, std::size_t length, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failures_left_ > 0) {
        --failures_left_;
        *error = failing_request_ + " failed: the random source is not available (injected).";
        return false;
    }
    if (state_) {
        for (std::size_t i = 0; i < length; ++i) {
            // splitmix64, one byte per step: the same seed gives the same bytes on every run.
            std::uint64_t z = (*state_ += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            out[i] = static_cast<std::uint8_t>(z ^ (z >> 31));
        }
        return true;
    }
    try {
        // If random_device throws, fill reports it through the error text instead of letting the
        // exception escape.
        std::random_device rd;
        for (std::size_t i = 0; i < length; ++i)
            out[i] = static_cast<std::uint8_t>(rd());
        return true;
    } catch (const std::exception& e) {
        *error = std::string("std::random_device failed: ") + e.what();
        return false;
    }
}

void SimRandomSource::inject_failure(const std::string& failing_request, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_request_ = failing_request;
    // Replaces any failures still pending rather than adding to them; a count of zero or less
    // cancels them.
    failures_left_ = count;
}

} // namespace platform_sim
