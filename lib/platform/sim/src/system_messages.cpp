/*
 * Maps a code from the platform's error set to the fixed message text the simulated system gives
 * for it, one case per known code.
 */
#include "system_messages.h"

#include "platform/device_io.h"

namespace platform_sim {

std::string system_message(std::uint32_t code) {
    namespace e = platform::error;
    switch (code) {
    case e::kSuccess:
        return "The operation completed successfully.";
    case e::kFileNotFound:
        return "The system cannot find the file specified.";
    case e::kAccessDenied:
        return "Access is denied.";
    case e::kInvalidHandle:
        return "The handle is invalid.";
    case e::kNotEnoughMemory:
        return "Not enough memory resources are available to process this command.";
    case e::kNotReady:
        return "The device is not ready.";
    case e::kGenFailure:
        return "A device attached to the system is not functioning.";
    case e::kInvalidParameter:
        return "The parameter is incorrect.";
    case e::kSemTimeout:
        return "The semaphore timeout period has expired.";
    case e::kIoDevice:
        return "The request could not be performed because of an I/O device error.";
    case e::kDeviceNotConnected:
        return "The device is not connected.";
    default:
        return {};
    }
}

} // namespace platform_sim
