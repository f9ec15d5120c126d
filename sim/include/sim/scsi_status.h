#pragma once
// How a virtual device answers a SCSI request: GOOD, or CHECK CONDITION with fixed-format sense.

#include "platform/device_io.h"

#include <cstdint>

namespace sim {

constexpr std::uint8_t kStatusGood = 0x00;
constexpr std::uint8_t kStatusCheckCondition = 0x02;

// Fixed-format sense data (response code 0x70), as far as the tool reads it.
namespace sense_layout {
constexpr std::size_t kResponseCode = 0;
constexpr std::size_t kSenseKey = 2;
constexpr std::size_t kAdditionalLength = 7;
constexpr std::size_t kAsc = 12;
constexpr std::size_t kAscq = 13;
} // namespace sense_layout

struct Sense {
    std::uint8_t key = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
};

namespace sense {
constexpr Sense kInvalidOpcode{0x05, 0x20, 0x00};     // the firmware does not know the command
constexpr Sense kInvalidFieldInCdb{0x05, 0x24, 0x00}; // wrong length, address field or sub-command
constexpr Sense kAddressOutOfRange{0x05, 0x21, 0x00}; // memory or register address not mapped
constexpr Sense kWriteProtected{0x07, 0x27, 0x00};    // flash write before the write unlock
constexpr Sense kNotReady{0x02, 0x04, 0x00};          // the drive cannot be reached now
// A refused Opal method: sense key 9 with the TCG method status code in the ASCQ.
constexpr std::uint8_t kOpalSenseKey = 0x09;
constexpr std::uint8_t kOpalAsc = 0x80;
} // namespace sense

platform::PassThroughResult good();
platform::PassThroughResult check_condition(const Sense& s);
platform::PassThroughResult system_failure(std::uint32_t error);

} // namespace sim
