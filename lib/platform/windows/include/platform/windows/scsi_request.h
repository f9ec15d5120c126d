#pragma once
// The pass-through request blocks: the system's header, then the 32-byte sense area, then (short
// transfers) the data. Offsets come from the structures themselves: on a 32-bit build they are
// 44/48/80 as the request was first laid out; on a 64-bit build SCSI_PASS_THROUGH is 56 bytes and
// the sense and data areas move to 60 and 92.

#include "platform/device_io.h"
#include "platform/windows/win32_api.h"

#include <winioctl.h>
// After winioctl.h, whose request codes it uses.
#include <ntddscsi.h>

#include <cstddef>

namespace platform::windows_backend {

// Transfers below this go through the buffered block; from it on the device uses the caller's
// buffer in place.
constexpr std::uint32_t kBufferedTransferLimit = 4096;
// The target id every request carries.
constexpr UCHAR kTargetId = 1;

struct BufferedRequestBlock {
    SCSI_PASS_THROUGH header;
    ULONG filler; // keeps the sense area on a 4-byte boundary
    UCHAR sense[kSenseLength];
    UCHAR data[kBufferedTransferLimit];
};

struct DirectRequestBlock {
    SCSI_PASS_THROUGH_DIRECT header;
    ULONG filler;
    UCHAR sense[kSenseLength];
};

constexpr std::size_t kBufferedSenseOffset = offsetof(BufferedRequestBlock, sense);
constexpr std::size_t kBufferedDataOffset = offsetof(BufferedRequestBlock, data);
constexpr std::size_t kDirectSenseOffset = offsetof(DirectRequestBlock, sense);

#ifdef _WIN64
static_assert(sizeof(SCSI_PASS_THROUGH) == 56, "64-bit SCSI_PASS_THROUGH");
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 56, "64-bit SCSI_PASS_THROUGH_DIRECT");
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == 24, "64-bit data offset field");
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == 32, "64-bit sense offset field");
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == 36, "64-bit CDB field");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 24, "64-bit data pointer");
static_assert(kBufferedSenseOffset == 60 && kBufferedDataOffset == 92, "64-bit buffered block");
static_assert(kDirectSenseOffset == 60, "64-bit direct block");
#else
static_assert(sizeof(SCSI_PASS_THROUGH) == 44, "32-bit SCSI_PASS_THROUGH");
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 44, "32-bit SCSI_PASS_THROUGH_DIRECT");
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == 20, "32-bit data offset field");
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == 24, "32-bit sense offset field");
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == 28, "32-bit CDB field");
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 20, "32-bit data pointer");
static_assert(kBufferedSenseOffset == 48 && kBufferedDataOffset == 80, "32-bit buffered block");
static_assert(kDirectSenseOffset == 48 && sizeof(DirectRequestBlock) == 80, "32-bit direct block");
#endif

// Sends one request on an open device handle with IOCTL_SCSI_PASS_THROUGH (buffered form) or
// IOCTL_SCSI_PASS_THROUGH_DIRECT (direct form). The buffered form copies the caller's data in
// before and back out after the request, whatever the direction and outcome.
PassThroughResult send_pass_through(const Win32Api& api, HANDLE device,
                                    const PassThroughRequest& request);

} // namespace platform::windows_backend
