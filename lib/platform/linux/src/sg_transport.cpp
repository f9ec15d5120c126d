/*
 * Sends SCSI commands through the Linux SG_IO ioctl and turns what comes back into a pass-through
 * result. IoctlSgTransport::execute fills an sg_io_hdr_t from an SgCommand, repeats the ioctl
 * while a signal interrupts it, and records either the ioctl errno or the SCSI, host and driver
 * statuses along with how many sense bytes were written. to_pass_through_result then reads that
 * outcome in order: an ioctl failure first, then a host or driver error, and only when both are
 * clean the SCSI status and sense data. timeout_ms_from_seconds converts seconds to milliseconds
 * and saturates instead of wrapping.
 */
#include "platform/linux/sg_transport.h"

#include "platform/linux/linux_errors.h"

#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace platform::linux_backend {
namespace {

class IoctlSgTransport final : public SgTransport {
public:
    SgOutcome execute(int fd, const SgCommand& command) override {
        sg_io_hdr_t hdr;
        std::memset(&hdr, 0, sizeof hdr);
        hdr.interface_id = 'S';
        hdr.cmd_len = command.cdb_length;
        hdr.cmdp = const_cast<unsigned char*>(command.cdb);
        // A zero length means there is no data phase, whatever the direction; direction 1 reads
        // from the device and any other value writes to it.
        if (command.length == 0)
            hdr.dxfer_direction = SG_DXFER_NONE;
        else
            hdr.dxfer_direction = command.direction == 1 ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
        hdr.dxfer_len = command.length;
        hdr.dxferp = command.data;
        // The kernel writes at most this many sense bytes into command.sense, so that buffer must
        // hold kSenseLength bytes.
        hdr.mx_sb_len = static_cast<unsigned char>(kSenseLength);
        hdr.sbp = command.sense;
        hdr.timeout = command.timeout_ms;

        SgOutcome outcome;
        int rc;
        // When the ioctl fails for any reason other than EINTR, only ioctl_errno is set and the
        // status fields keep their defaults.
        do {
            rc = ::ioctl(fd, SG_IO, &hdr);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0) {
            outcome.ioctl_errno = errno;
            return outcome;
        }
        outcome.scsi_status = hdr.status;
        outcome.host_status = hdr.host_status;
        outcome.driver_status = hdr.driver_status;
        // sb_len_wr is the number of sense bytes the device actually returned, which can be fewer
        // than the buffer holds.
        outcome.sense_length = hdr.sb_len_wr;
        return outcome;
    }
};

} // namespace

std::shared_ptr<SgTransport> make_ioctl_sg_transport() {
    return std::make_shared<IoctlSgTransport>();
}

PassThroughResult to_pass_through_result(const SgOutcome& outcome, const std::uint8_t* sense) {
    PassThroughResult result;
    if (outcome.ioctl_errno != 0) {
        result.system_error = system_error_from_errno(outcome.ioctl_errno);
        result.native_status = "SG_IO " + describe_errno(outcome.ioctl_errno);
        return result;
    }
    result.system_error = system_error_from_host_status(outcome.host_status);
    // The host status takes precedence, and the driver status is checked only when the host
    // reports success, so a single error is reported.
    if (result.system_error == error::kSuccess)
        result.system_error = system_error_from_driver_status(outcome.driver_status);
    if (result.system_error != error::kSuccess) {
        result.native_status =
            describe_sg_status(outcome.host_status, outcome.driver_status, outcome.scsi_status);
        return result;
    }

    result.scsi_status = outcome.scsi_status;
    // The reported length is clamped to kSenseLength so the copy never runs past result.sense;
    // with a null sense pointer the result's sense is left untouched.
    const std::size_t kept = std::min<std::size_t>(outcome.sense_length, kSenseLength);
    if (sense != nullptr && kept > 0)
        std::memcpy(result.sense, sense, kept);
    return result;
}

std::uint32_t timeout_ms_from_seconds(std::uint32_t seconds) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    // For example, 5 seconds gives 5000; anything above 4294967 seconds (kMax / 1000) would
    // overflow, so it becomes kMax.
    return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

} // namespace platform::linux_backend
