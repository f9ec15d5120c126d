/*
 * Issues SCSI commands through the platform device I/O layer. scsi_pass_through first gets the
 * adapter's alignment and request-block type from QueryPropertyForDevice, which caches them on the
 * handle. It then stages the caller's data as needed, sends the request, copies data and sense
 * back, and retries once for selected system errors. Failures are logged and returned as codes,
 * worded by scsi_status_text and system_error_text. InquiryProperty builds on scsi_pass_through.
 */
#include "spti.h"

#include "console_stream.h"
#include "lib_log.h"
#include "platform/device_io.h"
#include "platform/services.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Aligned new rather than aligned_alloc, which the Windows C runtime does not have.
struct AlignedDeleter {
    // The deleter must free with the same alignment the block was allocated with, so it carries
    // that value.
    std::size_t alignment = alignof(std::max_align_t);
    void operator()(std::uint8_t* p) const { ::operator delete(p, std::align_val_t(alignment)); }
};
using AlignedBuffer = std::unique_ptr<std::uint8_t, AlignedDeleter>;

// The alignment is raised to at least max_align_t, and a zero length still allocates one aligned
// block. Allocation failure yields a null buffer rather than an exception, and callers check for
// it.
AlignedBuffer allocate_aligned(std::uint32_t length, std::uint32_t alignment) {
    const std::size_t a =
        alignment < alignof(std::max_align_t) ? alignof(std::max_align_t) : alignment;
    const std::size_t size = length == 0 ? a : length;
    void* p = ::operator new(size, std::align_val_t(a), std::nothrow);
    return AlignedBuffer(static_cast<std::uint8_t*>(p), AlignedDeleter{a});
}

// A general failure is always retried. An I/O device error is retried only for data-out transfers
// shorter than 8 bytes. The caller allows a retry only on the first attempt.
bool should_retry(std::uint32_t err, std::uint8_t direction, std::uint32_t length) {
    if (err == platform::error::kGenFailure)
        return true;
    return err == platform::error::kIoDevice && direction == SCSI_IOCTL_DATA_OUT && length < 8;
}

// A failed request's text: the code's message, then what the system itself said when the
// backend's codes are translations of it.
std::string failure_text(const platform::PassThroughResult& r) {
    std::string text = system_error_text(r.system_error);
    if (!r.native_status.empty())
        text += " [" + r.native_status + "]";
    return text;
}

// Each sense byte is written as two uppercase hex digits and a space; the 4-byte scratch holds
// those three characters and the terminator.
void dump_sense(const dHandle& handle, const std::uint8_t* sense) {
    std::string line = "Sense Info: ";
    char byte[4];
    for (std::size_t i = 0; i < kSenseInfoLength; ++i) {
        std::snprintf(byte, sizeof byte, "%02X ", sense[i]);
        line += byte;
    }
    line += '\n';
    sense_write(handle.path(), line);
}

} // namespace

// Maps standard SCSI status byte values to text; any other value, 0 included, gives "Unhandled
// error.".
const char* scsi_status_text(std::uint8_t status) {
    switch (status) {
    case 0x02:
        return "Check condition.";
    case 0x04:
        return "Condition met.";
    case 0x08:
        return "Busy.";
    case 0x18:
        return "Reservation conflict.";
    case 0x28:
        return "Task set full.";
    case 0x30:
        return "ACA active.";
    case 0x40:
        return "Task aborted.";
    default:
        return "Unhandled error.";
    }
}

// Falls back to the bare number when the backend has no text for the code.
std::string system_error_text(std::uint32_t code) {
    std::string text = platform::device_io().error_text(code);
    if (text.empty()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "Format message failed.Error: %d", static_cast<int>(code));
        text = buf;
    }
    return text;
}

// A nonzero alignment on the handle means the adapter was already queried, so later calls skip the
// device. The mask becomes a byte count (mask 3 gives 4 bytes). Any other mask is refused and
// nothing is cached, so the next call queries again.
std::uint32_t QueryPropertyForDevice(dHandle& handle, std::uint32_t* alignment,
                                     std::uint8_t* srb_type) {
    if (handle.alignment() != 0) {
        *alignment = handle.alignment();
        *srb_type = handle.srb_type();
        return 0;
    }
    platform::AdapterProperties props;
    const std::uint32_t err = platform::device_io().query_adapter(handle.os_handle(), &props);
    if (err != 0) {
        LIB_LOG(LOG_CRITICAL, "Error(0x%x) %s", err, system_error_text(err).c_str());
        return err;
    }
    std::uint32_t bytes = 0;
    switch (props.alignment_mask) {
    case 0:
        bytes = 1;
        break;
    case 1:
        bytes = 2;
        break;
    case 3:
        bytes = 4;
        break;
    case 7:
        bytes = 8;
        break;
    default:
        LIB_LOG(LOG_CRITICAL, "Error(0x%x) invalid adapter alignment mask 0x%x (out of range)",
                platform::error::kInvalidParameter, props.alignment_mask);
        return platform::error::kInvalidParameter;
    }
    handle.set_adapter_properties(bytes, props.srb_type, props.max_transfer_bytes);
    *alignment = bytes;
    *srb_type = props.srb_type;
    return 0;
}

std::int32_t scsi_pass_through(dHandle& handle, const CdbBlock& cdb, void* data,
                               std::uint32_t length, std::uint8_t direction,
                               std::uint32_t timeout_s, std::uint8_t ignore_errors,
                               std::uint8_t* sense) {
    std::uint32_t alignment = 0;
    std::uint8_t srb_type = 0;
    // A query failure is reported as 1, not as the query's error code.
    if (QueryPropertyForDevice(handle, &alignment, &srb_type) != 0)
        return 1;
    if (srb_type == 1) {
        LIB_LOG(LOG_CRITICAL, "SRB_TYPE_STORAGE_REQUEST_BLOCK not support.");
        return -1;
    }
    if (length > 0 && data == nullptr) {
        LIB_LOG(LOG_CRITICAL, "Error(0x%x) no data buffer for a transfer of %u bytes",
                platform::error::kInvalidParameter, length);
        return static_cast<std::int32_t>(platform::error::kInvalidParameter);
    }

    platform::PassThroughRequest req;
    // The length is capped at 16 bytes.
    req.cdb_length = cdb.length() > 16 ? 16 : cdb.length();
    std::memcpy(req.cdb, cdb.cdb(), 16);
    req.direction = direction;
    req.length = length;
    req.timeout_s = timeout_s;

    auto* caller = static_cast<std::uint8_t*>(data);
    // Short transfers travel in a zeroed bounce area; long ones in place, or through an aligned
    // copy when the adapter needs an alignment the caller's buffer lacks.
    AlignedBuffer bounce;
    // Short transfers always go through the zeroed bounce area, in both directions. The caller's
    // bytes are copied in first, so a data-out request sends them and everything past length stays
    // zero.
    if (length < kDirectTransferThreshold) {
        req.form = platform::TransferForm::Buffered;
        bounce = allocate_aligned(kDirectTransferThreshold, 8);
        if (!bounce) {
            LIB_LOG(LOG_CRITICAL, "Error(0x%x) request block cannot be allocated",
                    platform::error::kNotEnoughMemory);
            return static_cast<std::int32_t>(platform::error::kNotEnoughMemory);
        }
        std::memset(bounce.get(), 0, kDirectTransferThreshold);
        if (length > 0)
            std::memcpy(bounce.get(), caller, length);
        req.data = bounce.get();
    } else {
        req.form = platform::TransferForm::Direct;
        // alignment is at least 1 here, because QueryPropertyForDevice only yields 1, 2, 4 or 8.
        if (reinterpret_cast<std::uintptr_t>(caller) % alignment != 0) {
            bounce = allocate_aligned(length, alignment);
            if (!bounce) {
                LIB_LOG(LOG_CRITICAL, "Error(0x%x) aligned copy of %u bytes cannot be allocated",
                        platform::error::kNotEnoughMemory, length);
                return static_cast<std::int32_t>(platform::error::kNotEnoughMemory);
            }
            std::memcpy(bounce.get(), caller, length);
            req.data = bounce.get();
        } else {
            req.data = caller;
        }
    }

    // There are at most two passes, because continue is reached only on attempt 0.
    for (int attempt = 0;; ++attempt) {
        const platform::PassThroughResult r =
            platform::device_io().pass_through(handle.os_handle(), req);

        // The staged bytes are copied back on every pass and in both directions, so a data-in read
        // reaches the caller even when an error follows.
        if (req.data != caller && length > 0)
            std::memcpy(caller, req.data, length);
        if (sense)
            std::memcpy(sense, r.sense, kSenseInfoLength);
        // With ignore_errors set, data and sense are delivered and 0 is returned without looking
        // at either status.
        if (ignore_errors)
            return 0;

        // A zero system error means the transport succeeded. A nonzero SCSI status, such as 0x02
        // for check condition, is then logged, its sense dumped, and returned as the result.
        if (r.system_error == 0) {
            if (r.scsi_status == 0)
                return 0;
            LIB_LOG(LOG_CRITICAL, "Error(0x%x) %s", r.scsi_status, scsi_status_text(r.scsi_status));
            dump_sense(handle, r.sense);
            return r.scsi_status;
        }

        const std::string cause = failure_text(r);
        if (attempt == 0 && should_retry(r.system_error, direction, length)) {
            LIB_LOG(LOG_WARNING, "Retry due to (0x%x) %s", r.system_error, cause.c_str());
            continue;
        }
        LIB_LOG(LOG_CRITICAL, "Error(0x%x) %s", r.system_error, cause.c_str());
        return static_cast<std::int32_t>(r.system_error);
    }
}

// Builds a 6-byte INQUIRY CDB (opcode 0x12), with kInquiryLength as the allocation length in byte
// 4. bytes[0] holds the CDB length and the command follows it. inquiry36 must hold kInquiryLength
// bytes.
std::int32_t InquiryProperty(dHandle& handle, std::uint8_t* inquiry36, std::uint32_t timeout_s) {
    CdbBlock cdb;
    const std::uint8_t inquiry[6] = {0x12, 0x00, 0x00, 0x00, kInquiryLength, 0x00};
    cdb.bytes[0] = 6;
    std::memcpy(cdb.bytes + 1, inquiry, sizeof inquiry);
    const std::int32_t rc = scsi_pass_through(handle, cdb, inquiry36, kInquiryLength,
                                              SCSI_IOCTL_DATA_IN, timeout_s, 0, nullptr);
    if (rc != 0)
        LIB_LOG(LOG_CRITICAL, "Inquiry failed.(%x)", rc);
    return rc;
}
