/*
 * Computes how long simulated requests take, from a per-command latency and byte rates, and how
 * long a timed-out request holds the device. It also supplies the named profiles that fill these
 * values.
 */
#include "sim/timing.h"

namespace sim {
namespace {

// A rate of zero means the step costs no time. Integer division rounds down: 512 bytes at
// 40,000,000 B/s gives 12 µs.
std::chrono::microseconds at_rate(std::uint64_t bytes, std::uint64_t per_second) {
    if (per_second == 0)
        return std::chrono::microseconds{0};
    return std::chrono::microseconds{bytes * 1000000 / per_second};
}

} // namespace

TimingProfile timing_profile(TimingProfileName name) {
    TimingProfile profile;
    // Instant keeps the default `Timing` and sets only the restart delay.
    if (name == TimingProfileName::Instant) {
        profile.restart_delay = std::chrono::milliseconds{500};
        return profile;
    }
    profile.timing.command_latency = std::chrono::microseconds{1500};
    profile.timing.transfer_bytes_per_second = 40'000'000;   // USB 3 bulk, with protocol cost
    profile.timing.flash_program_bytes_per_second = 400'000; // SPI NOR page programming
    profile.timing.time_out_scale = 1.0;
    profile.restart_delay = std::chrono::milliseconds{2500};
    return profile;
}

std::chrono::microseconds request_duration(const Timing& timing, std::uint32_t length,
                                           bool programs_flash) {
    // With the default profile, 4096 bytes take 1500 + 102 = 1602 µs. A flash-programming request
    // adds 10240 µs, for 11842 µs.
    auto d = timing.command_latency + at_rate(length, timing.transfer_bytes_per_second);
    if (programs_flash)
        d += at_rate(length, timing.flash_program_bytes_per_second);
    return d;
}

std::chrono::microseconds time_out_wait(const Timing& timing, std::uint32_t timeout_s) {
    // A non-positive scale makes time-outs return at once. A scale of 1.0 with 5 s waits 5,000,000
    // µs.
    const double scale = timing.time_out_scale > 0 ? timing.time_out_scale : 0.0;
    return std::chrono::microseconds{
        static_cast<std::int64_t>(static_cast<double>(timeout_s) * 1e6 * scale)};
}

} // namespace sim
