#pragma once
// The SCSI pass-through transport: every command to a bridge goes through scsi_pass_through.

#include "dhandle.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Byte 0: CDB length (6 or 16); bytes 1..16: the CDB, operation code first; the rest zero.
struct CdbBlock {
    std::uint8_t bytes[17] = {};

    std::uint8_t length() const { return bytes[0]; }
    const std::uint8_t* cdb() const { return bytes + 1; }
};

constexpr std::uint8_t SCSI_IOCTL_DATA_OUT = 0;
constexpr std::uint8_t SCSI_IOCTL_DATA_IN = 1;
// Transfers of this many bytes or more go directly on the caller's buffer.
constexpr std::uint32_t kDirectTransferThreshold = 4096;
constexpr std::uint32_t kInquiryLength = 36;
// Fields of the standard INQUIRY data.
constexpr std::size_t kInquiryVendor = 8; // 8 ASCII characters
constexpr std::size_t kInquiryVendorLength = 8;
constexpr std::size_t kInquiryProduct = 16; // 16 ASCII characters
constexpr std::size_t kInquiryProductLength = 16;
constexpr std::size_t kInquiryRevision = 32; // product revision level, such as "1.00"
constexpr std::size_t kInquiryRevisionLength = 4;
// Byte 0 of the standard INQUIRY data: the peripheral device type in its low 5 bits.
constexpr std::size_t kInquiryPeripheral = 0;
constexpr std::uint8_t kInquiryDeviceTypeMask = 0x1F;
constexpr std::uint8_t kDeviceTypeCdrom = 0x05;
constexpr std::uint32_t kSenseInfoLength = 32;
// Fields of fixed-format sense data.
constexpr std::size_t kSenseKey = 2; // low 4 bits
constexpr std::size_t kSenseAsc = 12;
constexpr std::size_t kSenseAscq = 13;
constexpr std::uint8_t kSenseKeyMask = 0x0F;
constexpr std::uint8_t kSenseKeyIllegalRequest = 0x05;

// Results: 0 done (or ignore_errors set); 1 adapter properties unreadable (nothing sent);
// -1 adapter uses storage request blocks (nothing sent); 2..255 the SCSI status byte;
// any other positive value the system error of the failed request after the retry rule.
// `data` may be null only when `length` is 0; `sense` (32 bytes) may be null.
std::int32_t scsi_pass_through(dHandle& handle, const CdbBlock& cdb, void* data,
                               std::uint32_t length, std::uint8_t direction,
                               std::uint32_t timeout_s, std::uint8_t ignore_errors,
                               std::uint8_t* sense);

// Learns the adapter's alignment (bytes) and SRB type once per handle; returns 0 or the system
// error (an alignment mask outside 0, 1, 3, 7 is refused as out of range).
std::uint32_t QueryPropertyForDevice(dHandle& handle, std::uint32_t* alignment,
                                     std::uint8_t* srb_type);

// Standard INQUIRY into a 36-byte destination; returns the transport result.
std::int32_t InquiryProperty(dHandle& handle, std::uint8_t* inquiry36, std::uint32_t timeout_s);

// The system's message text for an error code.
std::string system_error_text(std::uint32_t code);

// Log text of a SCSI status byte.
const char* scsi_status_text(std::uint8_t status);
