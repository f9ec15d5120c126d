#pragma once
// Device I/O: the one place where a device path becomes an open handle and a SCSI request
// reaches the operating system. Everything above speaks only this interface.

#include <cstdint>
#include <string>

namespace platform {

// Opaque handle value; -1 means not open, any value <= 0 is invalid.
using os_handle = std::int32_t;
constexpr os_handle kInvalidHandle = -1;

// System error codes the layers above give meaning to. Every backend reports its failures in
// these terms (Windows codes), so the transport's retry rule means the same everywhere.
namespace error {
constexpr std::uint32_t kSuccess = 0;
constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kInvalidHandle = 6;
constexpr std::uint32_t kNotEnoughMemory = 8;
constexpr std::uint32_t kNotReady = 21;
constexpr std::uint32_t kGenFailure = 31;
constexpr std::uint32_t kInvalidParameter = 87;
constexpr std::uint32_t kSemTimeout = 121;
constexpr std::uint32_t kIoDevice = 1117;
constexpr std::uint32_t kDeviceNotConnected = 1167;
} // namespace error

struct AdapterProperties {
    std::uint32_t alignment_mask = 0; // 0, 1, 3 or 7 on adapters we can drive
    std::uint8_t srb_type = 0;        // 1 = storage request blocks
    // The largest data transfer the adapter takes in one request, in bytes; 0 = no limit known.
    // Callers keep every chunk at or below it.
    std::uint32_t max_transfer_bytes = 0;
};

enum class TransferForm : std::uint8_t {
    Buffered, // short transfer: data copied through the request block
    Direct,   // long transfer: the device reads or writes the buffer in place
};

constexpr std::size_t kSenseLength = 32;

struct PassThroughRequest {
    std::uint8_t cdb[16] = {};
    std::uint8_t cdb_length = 0;
    std::uint8_t direction = 0; // 0 = data out (host to device), 1 = data in
    TransferForm form = TransferForm::Buffered;
    void* data = nullptr; // length bytes, may be null when length is 0
    std::uint32_t length = 0;
    std::uint32_t timeout_s = 0;
};

struct PassThroughResult {
    std::uint32_t system_error = error::kSuccess; // 0 = the request completed
    std::uint8_t scsi_status = 0;                 // valid when system_error is 0
    std::uint8_t sense[kSenseLength] = {};        // what the device returned, zeros otherwise
    // With a failure: what the system itself reported, in its own terms, for the log (a
    // backend whose codes are the system's own leaves it empty).
    std::string native_status;
};

class DeviceIo {
public:
    virtual ~DeviceIo() = default;

    // Opens a device path ("\\.\PHYSICALDRIVE1", "\\.\CDROM0", ...) for reading and writing.
    // Returns 0 and the handle, or the system error.
    virtual std::uint32_t open(const std::string& path, os_handle* handle) = 0;
    // Returns false when the handle is not open or the system refuses to close it.
    virtual bool close(os_handle handle) = 0;

    // The storage adapter behind the handle. Returns 0 or the system error.
    virtual std::uint32_t query_adapter(os_handle handle, AdapterProperties* props) = 0;

    // Sends one SCSI request and waits for it.
    virtual PassThroughResult pass_through(os_handle handle, const PassThroughRequest& req) = 0;

    // The system's message text for an error code; empty when the system has none.
    virtual std::string error_text(std::uint32_t code) = 0;

    // The debugger output channel; a finished line, newline included.
    virtual void debug_output(const std::string& line) = 0;
};

} // namespace platform
