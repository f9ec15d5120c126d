#include "platform/device_io.h"
#include "platform/linux/linux_errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

using namespace platform;
using namespace platform::linux_backend;

namespace {

// The kernel's SG_IO host and driver status values (its ABI, not ours).
constexpr std::uint16_t kDidNoConnect = 0x01, kDidTimeOut = 0x03, kDidBadTarget = 0x04,
                        kDidAllocFailure = 0x12;
constexpr std::uint16_t kDriverInvalid = 0x05, kDriverTimeout = 0x06, kDriverHard = 0x07;

// True when the transport above would retry a request that failed with `code` (its rule:
// ERROR_GEN_FAILURE always, ERROR_IO_DEVICE for short data-out transfers).
// The Windows codes the backend speaks; any other value is an errno passed through.
constexpr std::uint32_t kWindowsCodes[] = {error::kFileNotFound,       error::kAccessDenied,
                                           error::kInvalidHandle,      error::kNotEnoughMemory,
                                           error::kNotReady,           error::kInvalidParameter,
                                           error::kSemTimeout,         error::kIoDevice,
                                           error::kDeviceNotConnected, error::kGenFailure};

bool may_be_retried(std::uint32_t code) {
    return code == error::kGenFailure || code == error::kIoDevice;
}

} // namespace

// One failure reads the same whichever way the kernel reports it: an errno from open or ioctl,
// or the host or driver status of a request that was sent.
TEST(LinuxErrors, OneFailureReadsAlikeFromErrnoHostAndDriverStatus) {
    EXPECT_EQ(system_error_from_errno(ENODEV), system_error_from_host_status(kDidNoConnect));
    EXPECT_EQ(system_error_from_errno(ENXIO), system_error_from_host_status(kDidBadTarget));
    EXPECT_EQ(system_error_from_errno(ETIMEDOUT), system_error_from_host_status(kDidTimeOut));
    EXPECT_EQ(system_error_from_errno(ETIMEDOUT), system_error_from_driver_status(kDriverTimeout));
    EXPECT_EQ(system_error_from_errno(ENOMEM), system_error_from_host_status(kDidAllocFailure));
    EXPECT_EQ(system_error_from_errno(EINVAL), system_error_from_driver_status(kDriverInvalid));
    EXPECT_EQ(system_error_from_errno(EIO), system_error_from_driver_status(kDriverHard));
}

// A device that is gone or does not answer is never retried, whichever way that is told; a
// failed open is never retried as transport trouble.
TEST(LinuxErrors, GoneOrSilentDevicesAreNotRetried) {
    for (int err : {ENODEV, ENXIO, ETIMEDOUT, ENOENT, EACCES, EPERM, EBADF, ENOMEDIUM})
        EXPECT_FALSE(may_be_retried(system_error_from_errno(err))) << err;
    for (std::uint16_t host : {kDidNoConnect, kDidBadTarget, kDidTimeOut})
        EXPECT_FALSE(may_be_retried(system_error_from_host_status(host))) << host;
    EXPECT_FALSE(may_be_retried(system_error_from_driver_status(kDriverTimeout)));
}

// Every errno value gives a failure (never success, never the code that is always retried),
// and the operator reads the C library's own words for it: the errno's text, or the text of the
// Windows code it became, which is the C library's text of an errno of that meaning.
TEST(LinuxErrors, EveryErrnoIsAFailureWithTheLibrarysWords) {
    for (int err = 1; err < 256; ++err) { // beyond every errno Linux defines
        const std::uint32_t code = system_error_from_errno(err);
        EXPECT_NE(code, error::kSuccess) << err;
        EXPECT_NE(code, error::kGenFailure) << err;
        const std::string text = system_error_text(code);
        EXPECT_FALSE(text.empty()) << err;
        const bool windows_code = std::find(std::begin(kWindowsCodes), std::end(kWindowsCodes),
                                            code) != std::end(kWindowsCodes);
        if (!windows_code) {
            EXPECT_EQ(code, static_cast<std::uint32_t>(err));
            EXPECT_EQ(text, std::strerror(err)) << err;
        }
    }
    EXPECT_EQ(system_error_text(system_error_from_errno(EPERM)),
              system_error_text(system_error_from_errno(EACCES)));
    EXPECT_EQ(system_error_text(system_error_from_errno(ENOENT)), std::strerror(ENOENT));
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

// Errnos that map to one code stay apart in the text an operator reads.
TEST(LinuxErrors, FailureTextKeepsTheNativeErrno) {
    ASSERT_EQ(system_error_from_errno(EPERM), system_error_from_errno(EACCES));
    const std::string perm = errno_failure_text(EPERM);
    const std::string acces = errno_failure_text(EACCES);
    EXPECT_NE(perm, acces);
    EXPECT_EQ(perm, system_error_text(error::kAccessDenied) + " [errno " + std::to_string(EPERM) +
                        " (EPERM)]");
    EXPECT_NE(acces.find("(EACCES)]"), std::string::npos) << acces;
    EXPECT_NE(errno_failure_text(EBUSY).find("(EBUSY)]"), std::string::npos);
    EXPECT_EQ(describe_errno(4000), "errno 4000 (unknown)");
}

TEST(LinuxErrors, SgStatusIsDescribedInTheKernelsTerms) {
    EXPECT_EQ(describe_sg_status(kDidNoConnect, 0, 0),
              "SG_IO host_status 0x01 (DID_NO_CONNECT), driver_status 0x00 (DRIVER_OK), "
              "status 0x00");
    EXPECT_EQ(describe_sg_status(0, kDriverTimeout, 0x02),
              "SG_IO host_status 0x00 (DID_OK), driver_status 0x06 (DRIVER_TIMEOUT), status 0x02");
    // Older kernels' suggestion bits stay in the number; the name is the low nibble's.
    EXPECT_EQ(describe_sg_status(0x7f, 0x10 | kDriverHard, 0),
              "SG_IO host_status 0x7f (unknown), driver_status 0x17 (DRIVER_HARD), status 0x00");
}
