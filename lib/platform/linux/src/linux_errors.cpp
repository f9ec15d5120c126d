#include "platform/linux/linux_errors.h"

#include "platform/device_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform::linux_backend {
namespace {

// How a Linux outcome becomes a transport result. The retry rule above retries once on 31, and
// on 1117 only for data-out transfers below 8 bytes; so transient transport trouble maps to 31,
// a failed data phase or device error to 1117, and a device that is gone or timed out to codes
// that are never retried.
//
//   source                 value                              system error
//   ---------------------  ---------------------------------  -------------------------------
//   errno (open, ioctl)    ENOENT                             2    ERROR_FILE_NOT_FOUND
//                          EACCES, EPERM                      5    ERROR_ACCESS_DENIED
//                          EBADF                              6    ERROR_INVALID_HANDLE
//                          ENOMEM                             8    ERROR_NOT_ENOUGH_MEMORY
//                          ENOMEDIUM                          21   ERROR_NOT_READY
//                          EINVAL; ENOEXEC, EISDIR, EMLINK,   87   ERROR_INVALID_PARAMETER
//                          EUSERS (their numbers collide)
//                          ETIMEDOUT                          121  ERROR_SEM_TIMEOUT
//                          EIO, EREMOTEIO                     1117 ERROR_IO_DEVICE
//                          ENODEV, ENXIO                      1167 ERROR_DEVICE_NOT_CONNECTED
//                          any other                          the errno value itself
//   SG_IO host status      DID_NO_CONNECT, DID_BAD_TARGET,    1167 (device gone: no retry)
//                          DID_TRANSPORT_FAILFAST
//                          DID_TIME_OUT                       121  (timed out: no retry)
//                          DID_BUS_BUSY, DID_ERROR,           31   (transient transport
//                          DID_RESET, DID_SOFT_ERROR,              trouble or a reset:
//                          DID_IMM_RETRY, DID_REQUEUE,             retried once)
//                          DID_TRANSPORT_DISRUPTED,
//                          DID_TRANSPORT_MARGINAL
//                          DID_ALLOC_FAILURE                  8
//                          DID_ABORT, DID_PARITY, any other   1117 (retried for short
//                                                                   data-out only)
//   SG_IO driver status    DRIVER_OK, DRIVER_SENSE            0    (completed; status and
//   (low nibble)                                                    sense as delivered)
//                          DRIVER_BUSY, DRIVER_SOFT           31
//                          DRIVER_TIMEOUT                     121
//                          DRIVER_INVALID                     87
//                          DRIVER_MEDIA, DRIVER_ERROR,        1117
//                          DRIVER_HARD, any other
//   SCSI status            with no failure above: the status byte and the sense bytes, as on
//                          Windows (2 = CHECK CONDITION)
//
// An ioctl failure is judged first, then the host status, then the driver status.

struct ErrnoMapping {
    int err;
    std::uint32_t code;
};

constexpr ErrnoMapping kErrnoTable[] = {
    {ENOENT, error::kFileNotFound},
    {EACCES, error::kAccessDenied},
    {EPERM, error::kAccessDenied},
    {EBADF, error::kInvalidHandle},
    {ENOMEM, error::kNotEnoughMemory},
    {ENOMEDIUM, error::kNotReady},
    {EINVAL, error::kInvalidParameter},
    {ENOEXEC, error::kInvalidParameter},
    {EISDIR, error::kInvalidParameter},
    {EMLINK, error::kInvalidParameter},
    {EUSERS, error::kInvalidParameter},
    {ETIMEDOUT, error::kSemTimeout},
    {EIO, error::kIoDevice},
    {EREMOTEIO, error::kIoDevice},
    {ENODEV, error::kDeviceNotConnected},
    {ENXIO, error::kDeviceNotConnected},
};

// Host status values (the kernel's DID_* codes).
enum HostStatus : std::uint16_t {
    kDidOk = 0x00,
    kDidNoConnect = 0x01,
    kDidBusBusy = 0x02,
    kDidTimeOut = 0x03,
    kDidBadTarget = 0x04,
    kDidAbort = 0x05,
    kDidParity = 0x06,
    kDidError = 0x07,
    kDidReset = 0x08,
    kDidBadIntr = 0x09,
    kDidPassthrough = 0x0a,
    kDidSoftError = 0x0b,
    kDidImmRetry = 0x0c,
    kDidRequeue = 0x0d,
    kDidTransportDisrupted = 0x0e,
    kDidTransportFailfast = 0x0f,
    kDidTargetFailure = 0x10,
    kDidNexusFailure = 0x11,
    kDidAllocFailure = 0x12,
    kDidMediumError = 0x13,
    kDidTransportMarginal = 0x14,
};

// Driver status values (low nibble; older kernels put suggestion bits above it).
enum DriverStatus : std::uint16_t {
    kDriverOk = 0x00,
    kDriverBusy = 0x01,
    kDriverSoft = 0x02,
    kDriverMedia = 0x03,
    kDriverError = 0x04,
    kDriverInvalid = 0x05,
    kDriverTimeout = 0x06,
    kDriverHard = 0x07,
    kDriverSense = 0x08,
};

const char* host_status_name(std::uint16_t host_status) {
    switch (host_status) {
    case kDidOk:
        return "DID_OK";
    case kDidNoConnect:
        return "DID_NO_CONNECT";
    case kDidBusBusy:
        return "DID_BUS_BUSY";
    case kDidTimeOut:
        return "DID_TIME_OUT";
    case kDidBadTarget:
        return "DID_BAD_TARGET";
    case kDidAbort:
        return "DID_ABORT";
    case kDidParity:
        return "DID_PARITY";
    case kDidError:
        return "DID_ERROR";
    case kDidReset:
        return "DID_RESET";
    case kDidBadIntr:
        return "DID_BAD_INTR";
    case kDidPassthrough:
        return "DID_PASSTHROUGH";
    case kDidSoftError:
        return "DID_SOFT_ERROR";
    case kDidImmRetry:
        return "DID_IMM_RETRY";
    case kDidRequeue:
        return "DID_REQUEUE";
    case kDidTransportDisrupted:
        return "DID_TRANSPORT_DISRUPTED";
    case kDidTransportFailfast:
        return "DID_TRANSPORT_FAILFAST";
    case kDidTargetFailure:
        return "DID_TARGET_FAILURE";
    case kDidNexusFailure:
        return "DID_NEXUS_FAILURE";
    case kDidAllocFailure:
        return "DID_ALLOC_FAILURE";
    case kDidMediumError:
        return "DID_MEDIUM_ERROR";
    case kDidTransportMarginal:
        return "DID_TRANSPORT_MARGINAL";
    default:
        return "unknown";
    }
}

const char* driver_status_name(std::uint16_t driver_status) {
    switch (driver_status & 0x0f) {
    case kDriverOk:
        return "DRIVER_OK";
    case kDriverBusy:
        return "DRIVER_BUSY";
    case kDriverSoft:
        return "DRIVER_SOFT";
    case kDriverMedia:
        return "DRIVER_MEDIA";
    case kDriverError:
        return "DRIVER_ERROR";
    case kDriverInvalid:
        return "DRIVER_INVALID";
    case kDriverTimeout:
        return "DRIVER_TIMEOUT";
    case kDriverHard:
        return "DRIVER_HARD";
    case kDriverSense:
        return "DRIVER_SENSE";
    default:
        return "unknown";
    }
}

std::string hex_byte(unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02x", value);
    return buf;
}

// Texts for codes the C library has none (or only a misleading one) for.
struct OwnText {
    std::uint32_t code;
    int err; // 0: use `text`
    const char* text;
};

constexpr OwnText kWindowsCodeTexts[] = {
    {error::kSuccess, 0, "The operation completed successfully"},
    {error::kFileNotFound, ENOENT, nullptr},
    {error::kAccessDenied, EACCES, nullptr},
    {error::kInvalidHandle, EBADF, nullptr},
    {error::kNotEnoughMemory, ENOMEM, nullptr},
    {error::kNotReady, ENOMEDIUM, nullptr},
    {error::kGenFailure, 0, "The device did not complete the request (transport error or reset)"},
    {error::kInvalidParameter, EINVAL, nullptr},
    {error::kSemTimeout, 0, "The request timed out"},
    {error::kIoDevice, EIO, nullptr},
    {error::kDeviceNotConnected, ENODEV, nullptr},
};

// strerror_r comes in two shapes; take whichever this C library offers.
[[maybe_unused]] const char* pick(int rc, const char* buf) {
    return rc == 0 ? buf : nullptr;
}
[[maybe_unused]] const char* pick(const char* text, const char*) {
    return text;
}

std::string c_library_text(int err) {
    char buf[256] = {};
    const char* text = pick(strerror_r(err, buf, sizeof buf), buf);
    if (text == nullptr || *text == '\0')
        return "Unknown error " + std::to_string(err);
    return text;
}

} // namespace

std::uint32_t system_error_from_errno(int err) {
    if (err == 0)
        return error::kSuccess;
    for (const ErrnoMapping& m : kErrnoTable) {
        if (m.err == err)
            return m.code;
    }
    return static_cast<std::uint32_t>(err);
}

std::uint32_t system_error_from_host_status(std::uint16_t host_status) {
    switch (host_status) {
    case kDidOk:
        return error::kSuccess;
    case kDidNoConnect:
    case kDidBadTarget:
    case kDidTransportFailfast:
        return error::kDeviceNotConnected;
    case kDidTimeOut:
        return error::kSemTimeout;
    case kDidBusBusy:
    case kDidError:
    case kDidReset:
    case kDidSoftError:
    case kDidImmRetry:
    case kDidRequeue:
    case kDidTransportDisrupted:
    case kDidTransportMarginal:
        return error::kGenFailure;
    case kDidAllocFailure:
        return error::kNotEnoughMemory;
    case kDidAbort:
    case kDidParity:
    case kDidBadIntr:
    case kDidPassthrough:
    case kDidTargetFailure:
    case kDidNexusFailure:
    case kDidMediumError:
    default:
        return error::kIoDevice;
    }
}

std::uint32_t system_error_from_driver_status(std::uint16_t driver_status) {
    switch (driver_status & 0x0f) {
    case kDriverOk:
    case kDriverSense:
        return error::kSuccess;
    case kDriverBusy:
    case kDriverSoft:
        return error::kGenFailure;
    case kDriverTimeout:
        return error::kSemTimeout;
    case kDriverInvalid:
        return error::kInvalidParameter;
    case kDriverMedia:
    case kDriverError:
    case kDriverHard:
    default:
        return error::kIoDevice;
    }
}

std::string describe_errno(int err) {
    const char* name = strerrorname_np(err);
    return "errno " + std::to_string(err) + " (" + (name != nullptr ? name : "unknown") + ")";
}

std::string describe_sg_status(std::uint16_t host_status, std::uint16_t driver_status,
                               std::uint8_t scsi_status) {
    return "SG_IO host_status " + hex_byte(host_status) + " (" + host_status_name(host_status) +
           "), driver_status " + hex_byte(driver_status) + " (" +
           driver_status_name(driver_status) + "), status " + hex_byte(scsi_status);
}

std::string errno_failure_text(int err) {
    return system_error_text(system_error_from_errno(err)) + " [" + describe_errno(err) + "]";
}

std::string system_error_text(std::uint32_t code) {
    for (const OwnText& t : kWindowsCodeTexts) {
        if (t.code == code)
            return t.err != 0 ? c_library_text(t.err) : std::string(t.text);
    }
    return c_library_text(static_cast<int>(code));
}

} // namespace platform::linux_backend
