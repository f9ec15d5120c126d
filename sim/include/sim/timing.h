#pragma once
// How long a virtual device takes. Everything is zero by default, so tests run at full speed.

#include <chrono>
#include <cstdint>

namespace sim {

struct Timing {
    std::chrono::microseconds command_latency{0};     // every request
    std::uint64_t transfer_bytes_per_second = 0;      // data phase; 0 = instant
    std::uint64_t flash_program_bytes_per_second = 0; // flash writes (0x11); 0 = instant
};

// Time a request with `length` data bytes takes; `programs_flash` adds the programming time.
std::chrono::microseconds request_duration(const Timing& timing, std::uint32_t length,
                                           bool programs_flash);

} // namespace sim
