#pragma once
// How long a virtual device takes. Requests take no time by default and time-outs pass a
// thousand times faster than on a line, so tests run at full speed.

#include <chrono>
#include <cstdint>

namespace sim {

struct Timing {
    std::chrono::microseconds command_latency{0};     // every request
    std::uint64_t transfer_bytes_per_second = 0;      // data phase; 0 = instant
    std::uint64_t flash_program_bytes_per_second = 0; // flash writes (0x11); 0 = instant
    // How fast a request's time-out passes when the device does not answer in time: a hung
    // request holds its caller and the device as a real one does, for its time-out times this.
    double time_out_scale = 0.001;
};

// How a whole simulated station behaves: every bridge's timing and how long a restarting
// enclosure stays away from the bus.
struct TimingProfile {
    Timing timing;
    std::chrono::milliseconds restart_delay{0};
};

enum class TimingProfileName { Instant, Line };

// Instant: requests take no time and time-outs pass a thousand times faster; a restart still
// takes a moment, so that the arrival notices come after the removal ones as on a real bus.
// Line: as on a production line (USB 3 round trips, SPI NOR programming, an enclosure that
// re-enumerates after a restart, time-outs in full), so that progress bars move as operators
// see them.
TimingProfile timing_profile(TimingProfileName name);

// Time a request with `length` data bytes takes; `programs_flash` adds the programming time.
std::chrono::microseconds request_duration(const Timing& timing, std::uint32_t length,
                                           bool programs_flash);

// How long a request with a time-out of `timeout_s` seconds waits for an answer that does not
// come.
std::chrono::microseconds time_out_wait(const Timing& timing, std::uint32_t timeout_s);

} // namespace sim
