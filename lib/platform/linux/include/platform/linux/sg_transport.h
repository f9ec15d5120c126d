#pragma once
// One SCSI request through SG_IO, kept behind a small seam so that the outcome mapping can be
// tested without a device. No kernel structure appears here: the ioctl form lives in the .cpp.

#include "platform/device_io.h"

#include <cstdint>
#include <memory>

namespace platform::linux_backend {

struct SgCommand {
    const std::uint8_t* cdb = nullptr;
    std::uint8_t cdb_length = 0;
    std::uint8_t direction = 0; // 0 = data out, 1 = data in (as PassThroughRequest)
    void* data = nullptr;       // `length` bytes
    std::uint32_t length = 0;
    std::uint32_t timeout_ms = 0;
    std::uint8_t* sense = nullptr; // kSenseLength bytes, zeroed by the caller
};

// What the kernel reported. The sense bytes themselves land in SgCommand::sense.
struct SgOutcome {
    int ioctl_errno = 0; // non-zero: the ioctl itself failed and nothing below is valid
    std::uint8_t scsi_status = 0;
    std::uint16_t host_status = 0;
    std::uint16_t driver_status = 0;
    std::uint8_t sense_length = 0; // bytes of sense data written
};

class SgTransport {
public:
    virtual ~SgTransport() = default;
    // Runs the command on an open SCSI generic or block node and waits for it.
    virtual SgOutcome execute(int fd, const SgCommand& command) = 0;
};

// The real transport: ioctl(SG_IO).
std::shared_ptr<SgTransport> make_ioctl_sg_transport();

// The transport contract's view of an outcome (see the table in linux_errors.cpp). `sense` holds
// the kSenseLength bytes the command received; only the first sense_length of them are kept,
// the rest of the result's sense is zero.
PassThroughResult to_pass_through_result(const SgOutcome& outcome, const std::uint8_t* sense);

// Seconds as the device I/O seam takes them, milliseconds as SG_IO does; saturates.
std::uint32_t timeout_ms_from_seconds(std::uint32_t seconds);

} // namespace platform::linux_backend
