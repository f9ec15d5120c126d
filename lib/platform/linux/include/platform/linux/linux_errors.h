#pragma once
// How the Linux backend speaks the system error codes of the layers above.
//
// Failures that have a counterpart among platform::error are reported as that Windows code, so
// the transport's retry rule and every comparison above mean the same as on Windows. Any other
// errno value passes through unchanged; errno numbers that would collide with a code in
// platform::error are mapped too, so a passed-through value never reads as one of them.
// The full table is in linux_errors.cpp.

#include <cstdint>
#include <string>

namespace platform::linux_backend {

// The system error for an errno value; 0 for 0.
std::uint32_t system_error_from_errno(int err);

// The system error for an SG_IO host status (the kernel's DID_* byte); 0 for DID_OK.
std::uint32_t system_error_from_host_status(std::uint16_t host_status);

// The system error for an SG_IO driver status; 0 when the driver reports nothing that stops
// the request from completing (OK, or sense data delivered).
std::uint32_t system_error_from_driver_status(std::uint16_t driver_status);

// The kernel's own words for a failure, kept next to the mapped code in log lines so that an
// operator sees what the system said: "errno 1 (EPERM)", and for SG_IO
// "SG_IO host_status 0x01 (DID_NO_CONNECT), driver_status 0x00 (DRIVER_OK), status 0x00".
std::string describe_errno(int err);
std::string describe_sg_status(std::uint16_t host_status, std::uint16_t driver_status,
                               std::uint8_t scsi_status);

// A failed call's message: the mapped code's text followed by the native errno,
// "Permission denied [errno 1 (EPERM)]".
std::string errno_failure_text(int err);

// The text for a code this backend produces: for the Windows codes of platform::error a text
// of the C library (or our own where it has none), for a passed-through errno its C library
// text. Never empty.
std::string system_error_text(std::uint32_t code);

} // namespace platform::linux_backend
