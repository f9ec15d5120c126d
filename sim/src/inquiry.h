#pragma once
// Standard INQUIRY as every virtual drive answers it.

#include "sim/drive_kind.h"

#include "platform/device_io.h"

#include <string>

namespace sim {

constexpr std::uint8_t kOpInquiry = 0x12;
constexpr std::uint8_t kOpTestUnitReady = 0x00;
constexpr std::uint8_t kSixByteCdb = 6;

struct InquiryIdentity {
    std::string vendor;   // up to 8 characters, space-filled
    std::string product;  // up to 16 characters, space-filled
    std::string revision; // 4 characters
};

// Answers an INQUIRY CDB (standard data only) for a disk (peripheral type 0) or a CD-ROM (5).
platform::PassThroughResult answer_inquiry(DriveKind drive, const InquiryIdentity& identity,
                                           const platform::PassThroughRequest& req);

} // namespace sim
