#include "sim/timing.h"

namespace sim {
namespace {

std::chrono::microseconds at_rate(std::uint64_t bytes, std::uint64_t per_second) {
    if (per_second == 0)
        return std::chrono::microseconds{0};
    return std::chrono::microseconds{bytes * 1000000 / per_second};
}

} // namespace

std::chrono::microseconds request_duration(const Timing& timing, std::uint32_t length,
                                           bool programs_flash) {
    auto d = timing.command_latency + at_rate(length, timing.transfer_bytes_per_second);
    if (programs_flash)
        d += at_rate(length, timing.flash_program_bytes_per_second);
    return d;
}

} // namespace sim
