#include "platform/device_io.h"
#include "platform/linux/linux_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace platform;
using namespace platform::linux_backend;

TEST(LinuxErrors, ErrnoValuesWithAWindowsMeaningBecomeThatCode) {
    const std::pair<int, std::uint32_t> cases[] = {
        {0, error::kSuccess},
        {ENOENT, error::kFileNotFound},
        {EACCES, error::kAccessDenied},
        {EPERM, error::kAccessDenied},
        {EBADF, error::kInvalidHandle},
        {ENOMEM, error::kNotEnoughMemory},
        {ENOMEDIUM, error::kNotReady},
        {EINVAL, error::kInvalidParameter},
        {ETIMEDOUT, error::kSemTimeout},
        {EIO, error::kIoDevice},
        {ENODEV, error::kDeviceNotConnected},
        {ENXIO, error::kDeviceNotConnected},
    };
    for (const auto& c : cases)
        EXPECT_EQ(system_error_from_errno(c.first), c.second) << c.first;
}

TEST(LinuxErrors, ErrnoNumbersThatCollideWithWindowsCodesAreMapped) {
    // EMLINK is 31 and EREMOTEIO 121: passed through they would read as ERROR_GEN_FAILURE
    // (retried) and ERROR_SEM_TIMEOUT.
    const std::pair<int, std::uint32_t> cases[] = {
        {EMLINK, error::kInvalidParameter},  {EREMOTEIO, error::kIoDevice},
        {EISDIR, error::kInvalidParameter},  {EUSERS, error::kInvalidParameter},
        {ENOEXEC, error::kInvalidParameter},
    };
    for (const auto& c : cases)
        EXPECT_EQ(system_error_from_errno(c.first), c.second) << c.first;
    // Errno values without a Windows meaning pass through as they are.
    EXPECT_EQ(system_error_from_errno(EBUSY), static_cast<std::uint32_t>(EBUSY));
    EXPECT_EQ(system_error_from_errno(EROFS), static_cast<std::uint32_t>(EROFS));
}

TEST(LinuxErrors, TextsComeFromTheCLibraryOrNameTheFailure) {
    EXPECT_EQ(system_error_text(error::kFileNotFound), std::strerror(ENOENT));
    EXPECT_EQ(system_error_text(error::kIoDevice), std::strerror(EIO));
    EXPECT_EQ(system_error_text(error::kInvalidParameter), std::strerror(EINVAL));
    EXPECT_EQ(system_error_text(EBUSY), std::strerror(EBUSY));
    EXPECT_NE(system_error_text(error::kGenFailure).find("did not complete"), std::string::npos);
    EXPECT_NE(system_error_text(error::kSemTimeout).find("timed out"), std::string::npos);
    EXPECT_FALSE(system_error_text(0x20000001).empty());
}
