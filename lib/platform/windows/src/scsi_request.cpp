/*
 * Sends one SCSI command to an open device with the buffered or the direct pass-through control
 * code, and returns the SCSI status, the sense bytes and any system error. A buffered request
 * copies the data into a heap block that holds the header, sense and data together, then copies it
 * back afterwards. A direct request passes the caller's buffer by pointer. A failed call clears
 * the SCSI status, so callers should judge by system_error first.
 */
#include "platform/windows/scsi_request.h"

#include <cstring>
#include <memory>
#include <new>

namespace platform::windows_backend {
namespace {

// Fills the header fields both request forms share; each caller then sets where the data lives (an
// offset or a pointer). Direction 1 means data in from the device, and any other value is sent as
// data out. The full sizeof h.Cdb bytes are copied from request.cdb, whatever cdb_length says.
template <typename Header>
void fill_header(Header& h, const PassThroughRequest& request, std::size_t sense_offset) {
    h.Length = sizeof(Header);
    h.PathId = 0;
    h.TargetId = kTargetId;
    h.Lun = 0;
    h.CdbLength = request.cdb_length;
    h.SenseInfoLength = static_cast<UCHAR>(kSenseLength);
    h.DataIn = request.direction == 1 ? SCSI_IOCTL_DATA_IN : SCSI_IOCTL_DATA_OUT;
    h.DataTransferLength = request.length;
    h.TimeOutValue = request.timeout_s;
    h.SenseInfoOffset = static_cast<ULONG>(sense_offset);
    std::memcpy(h.Cdb, request.cdb, sizeof h.Cdb);
}

std::uint32_t last_error(const Win32Api& api) {
    const DWORD e = api.GetLastError();
    // A failure without a reason still must not read as success.
    return e != 0 ? e : error::kGenFailure;
}

} // namespace

PassThroughResult send_pass_through(const Win32Api& api, HANDLE device,
                                    const PassThroughRequest& request) {
    PassThroughResult result;
    const bool has_data = request.length > 0;
    if (has_data && request.data == nullptr) {
        result.system_error = error::kInvalidParameter;
        return result;
    }
    DWORD returned = 0;
    if (request.form == TransferForm::Buffered) {
        // The buffered form carries data only below kBufferedTransferLimit bytes; at or above it
        // the request is refused before anything is sent.
        if (request.length >= kBufferedTransferLimit) {
            result.system_error = error::kInvalidParameter;
            return result;
        }
        std::unique_ptr<BufferedRequestBlock> block(new (std::nothrow) BufferedRequestBlock());
        if (!block) {
            result.system_error = error::kNotEnoughMemory;
            return result;
        }
        fill_header(block->header, request, kBufferedSenseOffset);
        block->header.DataBufferOffset = kBufferedDataOffset;
        if (has_data)
            std::memcpy(block->data, request.data, request.length);
        // The size covers the header, the sense and only the data in use: 512 data bytes give
        // kBufferedDataOffset + 512.
        const DWORD size = static_cast<DWORD>(kBufferedDataOffset + request.length);
        if (!api.DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH, block.get(), size, block.get(),
                                 size, &returned, nullptr))
            result.system_error = last_error(api);
        // Copied back whether or not the call succeeded; after a failure the buffer gets the
        // block's contents, which began as a copy of the caller's data.
        if (has_data)
            std::memcpy(request.data, block->data, request.length);
        result.scsi_status = block->header.ScsiStatus;
        std::memcpy(result.sense, block->sense, kSenseLength);
    } else {
        DirectRequestBlock block{};
        fill_header(block.header, request, kDirectSenseOffset);
        block.header.DataBuffer = has_data ? request.data : nullptr;
        if (!api.DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block,
                                 &block, sizeof block, &returned, nullptr))
            result.system_error = last_error(api);
        result.scsi_status = block.header.ScsiStatus;
        std::memcpy(result.sense, block.sense, kSenseLength);
    }
    // A status left in the header by a failed call is not reported, so zero here never reads as a
    // device answer.
    if (result.system_error != 0)
        result.scsi_status = 0;
    return result;
}

} // namespace platform::windows_backend
