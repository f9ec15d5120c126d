// How SG_IO outcomes become transport results, and the Linux device I/O around them.

#include "fake_sg_transport.h"
#include "log_capture.h"
#include "platform/linux/linux_device_io.h"
#include "platform/services.h"
#include "scoped_services.h"
#include "spti.h"
#include "usb_topology.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace platform;
using namespace platform::linux_backend;
using platform_tests::FakeSgTransport;
using platform_tests::ScriptedSgOutcome;

namespace {

// Linux SCSI host-byte codes, as carried in SgOutcome::host_status. Only the codes the tables
// below exercise are listed.
constexpr std::uint16_t DID_NO_CONNECT = 0x01, DID_BUS_BUSY = 0x02, DID_TIME_OUT = 0x03,
                        DID_BAD_TARGET = 0x04, DID_ABORT = 0x05, DID_ERROR = 0x07, DID_RESET = 0x08,
                        DID_SOFT_ERROR = 0x0b, DID_TRANSPORT_FAILFAST = 0x0f,
                        DID_ALLOC_FAILURE = 0x12, DID_MEDIUM_ERROR = 0x13;
// Linux SCSI driver-byte codes for SgOutcome::driver_status. DRIVER_SENSE marks a result that
// carries sense data; it is not a failure on its own.
constexpr std::uint16_t DRIVER_BUSY = 0x01, DRIVER_MEDIA = 0x03, DRIVER_ERROR = 0x04,
                        DRIVER_INVALID = 0x05, DRIVER_TIMEOUT = 0x06, DRIVER_SENSE = 0x08;

// One row of the mapping table. It holds what the kernel hands back (ioctl errno, host byte,
// driver byte and SCSI status) and the system_error and scsi_status the conversion must produce.
struct OutcomeCase {
    const char* what;
    int ioctl_errno;
    std::uint16_t host;
    std::uint16_t driver;
    std::uint8_t status;
    std::uint32_t system_error;
    std::uint8_t scsi_status;
};

// SCSI status comes through only when system_error is 0, so the "transfer error" row, with status
// 0x02, expects 0. The "old kernel suggestion bits" row sets a bit above DRIVER_SENSE and still
// completes. Among the errnos here, EBUSY is the only one returned as its own number.
const OutcomeCase kOutcomes[] = {
    {"good", 0, 0, 0, 0x00, 0, 0x00},
    {"check condition with sense", 0, 0, DRIVER_SENSE, 0x02, 0, 0x02},
    {"busy status", 0, 0, 0, 0x08, 0, 0x08},
    {"old kernel suggestion bits", 0, 0, 0x10 | DRIVER_SENSE, 0x02, 0, 0x02},
    {"device gone", 0, DID_NO_CONNECT, 0, 0, error::kDeviceNotConnected, 0},
    {"bad target", 0, DID_BAD_TARGET, 0, 0, error::kDeviceNotConnected, 0},
    {"transport failfast", 0, DID_TRANSPORT_FAILFAST, 0, 0, error::kDeviceNotConnected, 0},
    {"time-out", 0, DID_TIME_OUT, 0, 0, error::kSemTimeout, 0},
    {"transfer error", 0, DID_ERROR, 0, 0x02, error::kGenFailure, 0},
    {"bus reset", 0, DID_RESET, 0, 0, error::kGenFailure, 0},
    {"bus busy", 0, DID_BUS_BUSY, 0, 0, error::kGenFailure, 0},
    {"soft error", 0, DID_SOFT_ERROR, 0, 0, error::kGenFailure, 0},
    {"aborted", 0, DID_ABORT, 0, 0, error::kIoDevice, 0},
    {"medium error", 0, DID_MEDIUM_ERROR, 0, 0, error::kIoDevice, 0},
    {"unknown host status", 0, 0x7f, 0, 0, error::kIoDevice, 0},
    {"host allocation failure", 0, DID_ALLOC_FAILURE, 0, 0, error::kNotEnoughMemory, 0},
    {"driver busy", 0, 0, DRIVER_BUSY, 0, error::kGenFailure, 0},
    {"driver time-out", 0, 0, DRIVER_TIMEOUT, 0, error::kSemTimeout, 0},
    {"driver invalid", 0, 0, DRIVER_INVALID, 0, error::kInvalidParameter, 0},
    {"driver error", 0, 0, DRIVER_ERROR, 0, error::kIoDevice, 0},
    {"driver media", 0, 0, DRIVER_MEDIA, 0, error::kIoDevice, 0},
    {"host status wins over driver status", 0, DID_NO_CONNECT, DRIVER_ERROR, 0,
     error::kDeviceNotConnected, 0},
    {"ioctl refused", EINVAL, DID_ERROR, 0, 0x02, error::kInvalidParameter, 0},
    {"ioctl on a vanished device", ENODEV, 0, 0, 0, error::kDeviceNotConnected, 0},
    {"ioctl not permitted", EPERM, 0, 0, 0, error::kAccessDenied, 0},
    {"ioctl busy passes through", EBUSY, 0, 0, 0, static_cast<std::uint32_t>(EBUSY), 0},
};

} // namespace

TEST(SgOutcome, TableOfHostDriverAndStatusCombinations) {
    // Every byte of the source sense buffer gets a distinct non-zero value (0x70, 0x71, ...), so
    // the checks can tell copied bytes from zeroed ones.
    std::uint8_t sense[kSenseLength];
    for (std::size_t i = 0; i < kSenseLength; ++i)
        sense[i] = static_cast<std::uint8_t>(0x70 + i);
    for (const OutcomeCase& c : kOutcomes) {
        SgOutcome outcome;
        outcome.ioctl_errno = c.ioctl_errno;
        outcome.host_status = c.host;
        outcome.driver_status = c.driver;
        outcome.scsi_status = c.status;
        // Reporting 18 valid bytes checks that only sense_length bytes are copied: r.sense[17]
        // becomes 0x70 + 17 and r.sense[18] stays 0, even though the source byte is non-zero.
        outcome.sense_length = 18;
        const PassThroughResult r = to_pass_through_result(outcome, sense);
        EXPECT_EQ(r.system_error, c.system_error) << c.what;
        EXPECT_EQ(r.scsi_status, c.scsi_status) << c.what;
        // Sense travels only with a completed request, and only what the device wrote.
        const bool completed = c.system_error == 0;
        EXPECT_EQ(r.sense[0], completed ? 0x70 : 0) << c.what;
        EXPECT_EQ(r.sense[17], completed ? 0x70 + 17 : 0) << c.what;
        EXPECT_EQ(r.sense[18], 0) << c.what;
        // A failure keeps the kernel's own words; a completed request has nothing to add.
        EXPECT_EQ(r.native_status.empty(), completed) << c.what;
    }
}

// native_status must name the raw kernel value together with its symbolic name. For example, errno
// 13 must appear as "SG_IO errno 13 (EACCES)", and a driver time-out as "driver_status 0x06
// (DRIVER_TIMEOUT)".
TEST(SgOutcome, FailuresKeepWhatTheKernelReported) {
    const struct {
        int ioctl_errno;
        std::uint16_t host;
        std::uint16_t driver;
        const char* native;
    } cases[] = {
        {0, DID_NO_CONNECT, 0, "host_status 0x01 (DID_NO_CONNECT)"},
        {0, DID_TIME_OUT, DRIVER_TIMEOUT, "driver_status 0x06 (DRIVER_TIMEOUT)"},
        {0, 0, DRIVER_INVALID, "driver_status 0x05 (DRIVER_INVALID)"},
        {EPERM, 0, 0, "SG_IO errno 1 (EPERM)"},
        {EACCES, 0, 0, "SG_IO errno 13 (EACCES)"},
    };
    // Zeroed sense is enough here, since only the failure text is checked.
    std::uint8_t sense[kSenseLength] = {};
    for (const auto& c : cases) {
        SgOutcome outcome;
        outcome.ioctl_errno = c.ioctl_errno;
        outcome.host_status = c.host;
        outcome.driver_status = c.driver;
        const PassThroughResult r = to_pass_through_result(outcome, sense);
        // Every row is a failure, so a non-zero system_error is expected before the text is
        // searched.
        EXPECT_NE(r.system_error, 0u) << c.native;
        EXPECT_NE(r.native_status.find(c.native), std::string::npos) << r.native_status;
    }
}

// Seconds are scaled by 1000, and zero stays zero. The largest 32-bit input, whose product would
// overflow, comes back as 0xFFFFFFFF, so the conversion saturates instead of wrapping.
TEST(SgOutcome, TimeOutSecondsBecomeMilliseconds) {
    EXPECT_EQ(timeout_ms_from_seconds(10), 10000u);
    EXPECT_EQ(timeout_ms_from_seconds(0), 0u);
    EXPECT_EQ(timeout_ms_from_seconds(0xFFFFFFFFu), 0xFFFFFFFFu);
}

// Builds a LinuxDeviceIo over the USB topology fixture paths with a FakeSgTransport. The fake
// records every SG_IO request in seen and plays back scripted outcomes.
class LinuxDeviceIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        transport = std::make_shared<FakeSgTransport>();
        // The fixture keeps its own pointer to the transport, so tests can inspect transport->seen
        // and script transport->outcomes after io holds it.
        io = std::make_shared<LinuxDeviceIo>(platform_tests::usb_topology_paths(), transport);
    }

    // The transport layer above reaches this backend through the installed services.
    void install_device_io() {
        platform::Services services;
        services.device_io = io;
        installed.install(services);
    }

    std::shared_ptr<FakeSgTransport> transport;
    std::shared_ptr<LinuxDeviceIo> io;
    testing_support::ScopedServices installed;
};

// Each Windows-style device path resolves, through the fixture's topology, to a SCSI generic node.
// The fake transport records that node name with each request.
TEST_F(LinuxDeviceIoTest, DrivePathsOpenTheirScsiGenericNodes) {
    const std::pair<const char*, const char*> cases[] = {
        {"\\\\.\\PHYSICALDRIVE2", "sg1"}, // sdb
        {"\\\\.\\PHYSICALDRIVE4", "sg3"}, // sdd
        {"\\\\.\\CDROM0", "sg4"},
    };
    for (const auto& c : cases) {
        os_handle h = kInvalidHandle;
        ASSERT_EQ(io->open(c.first, &h), 0u) << c.first;
        EXPECT_GT(h, 0);
        PassThroughRequest req;
        // A six-byte INQUIRY (opcode 0x12) into a 36-byte buffer with a 10-second time-out. The
        // time-out must reach the transport as 10000 ms.
        req.cdb[0] = 0x12;
        req.cdb_length = 6;
        req.direction = 1;
        std::uint8_t buf[36] = {};
        req.data = buf;
        req.length = sizeof buf;
        req.timeout_s = 10;
        EXPECT_EQ(io->pass_through(h, req).system_error, 0u);
        ASSERT_FALSE(transport->seen.empty());
        EXPECT_EQ(transport->seen.back().node, c.second) << c.first;
        EXPECT_EQ(transport->seen.back().timeout_ms, 10000u);
        // Only cdb_length bytes are forwarded, so the recorded CDB is exactly six bytes, and the
        // bytes left unset are zero.
        EXPECT_EQ(transport->seen.back().cdb, (std::vector<std::uint8_t>{0x12, 0, 0, 0, 0, 0}));
        EXPECT_TRUE(io->close(h));
    }
}

TEST_F(LinuxDeviceIoTest, MissingDrivesAndUnknownPathsAreNotFound) {
    // Starting from a value other than kInvalidHandle shows that a failed open writes
    // kInvalidHandle into the out parameter.
    os_handle h = 5;
    EXPECT_EQ(io->open("\\\\.\\PHYSICALDRIVE9", &h), error::kFileNotFound);
    EXPECT_EQ(h, kInvalidHandle);
    EXPECT_EQ(io->open("\\\\.\\CDROM1", &h), error::kFileNotFound);
    // Paths that are neither a known drive nor a known CD-ROM, including a plain filesystem path,
    // also give kFileNotFound.
    EXPECT_EQ(io->open("\\\\.\\HarddiskVolume1", &h), error::kFileNotFound);
    EXPECT_EQ(io->open("/nonexistent/sg9", &h), error::kFileNotFound);
}

TEST_F(LinuxDeviceIoTest, AdapterPropertiesComeFromTheQueue) {
    os_handle h = kInvalidHandle;
    ASSERT_EQ(io->open("\\\\.\\PHYSICALDRIVE1", &h), 0u);
    AdapterProperties props;
    // Pre-set to a non-zero value, so the check below proves that query_adapter overwrites it with
    // 0.
    props.srb_type = 9;
    ASSERT_EQ(io->query_adapter(h, &props), 0u);
    EXPECT_EQ(props.alignment_mask, 7u); // dma_alignment 511, which the kernel bounces itself
    EXPECT_EQ(props.srb_type, 0);
    // The maximum transfer, 240 KiB, is taken from the fixture's queue limits.
    EXPECT_EQ(props.max_transfer_bytes, 240u * 1024u);
    EXPECT_TRUE(io->close(h));
    // A second close of the same handle fails. The stale handle is then rejected by both
    // query_adapter and pass_through with kInvalidHandle.
    EXPECT_FALSE(io->close(h));
    EXPECT_EQ(io->query_adapter(h, &props), error::kInvalidHandle);
    EXPECT_EQ(io->pass_through(h, PassThroughRequest{}).system_error, error::kInvalidHandle);
}

// Goes through dHandle and the installed services into scsi_pass_through. Each row scripts two
// identical failures, so the attempt count shows whether the transport retried once or gave up at
// once.
TEST_F(LinuxDeviceIoTest, TheTransportsRetryRuleMeansWhatItMeansOnWindows) {
    install_device_io();
    dHandle handle;
    ASSERT_EQ(handle.open_device("\\\\.\\PHYSICALDRIVE1"), 0u);
    CdbBlock cdb;
    cdb.bytes[0] = 16;
    cdb.bytes[1] = 0xE0;
    std::uint8_t data[4] = {1, 2, 3, 4};

    // Each row gives the host status both attempts fail with, the transfer direction, the value
    // scsi_pass_through must return and how many SG_IO requests must reach the fake transport.
    struct RetryCase {
        std::uint16_t host;
        std::uint8_t direction;
        std::int32_t result;
        std::size_t attempts;
    };
    // DID_ABORT is retried for data-out but not for data-in. DID_ERROR is retried in both
    // directions. DID_NO_CONNECT and DID_TIME_OUT are not retried in these rows.
    const RetryCase cases[] = {
        {0x07 /* DID_ERROR */, SCSI_IOCTL_DATA_OUT, 31, 2},
        {0x07 /* DID_ERROR */, SCSI_IOCTL_DATA_IN, 31, 2},
        {0x05 /* DID_ABORT */, SCSI_IOCTL_DATA_OUT, 1117, 2},
        {0x05 /* DID_ABORT */, SCSI_IOCTL_DATA_IN, 1117, 1},
        {0x01 /* DID_NO_CONNECT */, SCSI_IOCTL_DATA_OUT, 1167, 1},
        {0x03 /* DID_TIME_OUT */, SCSI_IOCTL_DATA_OUT, 121, 1},
    };
    for (const RetryCase& c : cases) {
        // A fresh LogCapture per row means the log check below sees only that row's output.
        testing_support::LogCapture log;
        // Clearing both lists keeps one row's recorded requests and leftover scripted outcome from
        // leaking into the next row.
        transport->seen.clear();
        transport->outcomes.clear();
        ScriptedSgOutcome failure;
        failure.outcome.host_status = c.host;
        transport->outcomes = {failure, failure};
        EXPECT_EQ(scsi_pass_through(handle, cdb, data, sizeof data, c.direction, 10, 0, nullptr),
                  c.result)
            << c.host;
        EXPECT_EQ(transport->seen.size(), c.attempts) << c.host;
        EXPECT_TRUE(log.contains(::system_error_text(static_cast<std::uint32_t>(c.result))));
    }
    handle.close_device();
}

// The operator's log says what the kernel said, next to the code the layers above act on.
TEST_F(LinuxDeviceIoTest, TheLogLineNamesTheKernelsStatus) {
    install_device_io();
    dHandle handle;
    ASSERT_EQ(handle.open_device("\\\\.\\PHYSICALDRIVE1"), 0u);
    CdbBlock cdb;
    cdb.bytes[0] = 6;
    cdb.bytes[1] = 0x12;
    std::uint8_t data[36] = {};

    testing_support::LogCapture log;
    ScriptedSgOutcome gone;
    gone.outcome.host_status = DID_NO_CONNECT;
    // A single DID_NO_CONNECT outcome. The error line must pair the returned code, 0x48f, with the
    // kernel's host, driver and SCSI status bytes and their names.
    transport->outcomes = {gone};
    EXPECT_EQ(scsi_pass_through(handle, cdb, data, sizeof data, SCSI_IOCTL_DATA_IN, 10, 0, nullptr),
              static_cast<std::int32_t>(error::kDeviceNotConnected));
    EXPECT_TRUE(log.contains("Error(0x48f) " + ::system_error_text(error::kDeviceNotConnected) +
                             " [SG_IO host_status 0x01 (DID_NO_CONNECT), driver_status 0x00 "
                             "(DRIVER_OK), status 0x00]"));

    // A retried failure names it too, in the warning before the second attempt.
    ScriptedSgOutcome reset;
    reset.outcome.host_status = DID_RESET;
    // DID_RESET first, then a default outcome that succeeds. The call returns 0 after one retry,
    // and the warning carries the retry code 0x1f and the kernel's status name.
    transport->outcomes = {reset, ScriptedSgOutcome{}};
    EXPECT_EQ(scsi_pass_through(handle, cdb, data, sizeof data, SCSI_IOCTL_DATA_IN, 10, 0, nullptr),
              0);
    EXPECT_TRUE(log.contains("Retry due to (0x1f)"));
    EXPECT_TRUE(log.contains("(DID_RESET)"));
    handle.close_device();
}
