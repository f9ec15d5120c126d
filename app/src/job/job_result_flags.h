#pragma once
// The worker's result flags: one bit per step that passed on the current device.

#include <cstdint>

namespace job_result {
constexpr std::uint32_t kFirmware = 0x01;
constexpr std::uint32_t kLed = 0x02;
constexpr std::uint32_t kPg = 0x04;
constexpr std::uint32_t kBurnCdrom = 0x08;
constexpr std::uint32_t kDiskFormat = 0x10;
constexpr std::uint32_t kWriteMbr = 0x20;
constexpr std::uint32_t kPreloadFiles = 0x40;
} // namespace job_result
