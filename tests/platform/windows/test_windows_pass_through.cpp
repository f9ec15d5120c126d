// Pass-through requests on the 64-bit layout, the transport's rules on top of them, error texts
// and the debugger channel, all through the fake Win32 table.

// The transport's names first: the system headers define the same direction names as macros.
#include "dhandle.h"
#include "spti.h"

#include "fake_win32.h"
#include "log_capture.h"
#include "platform/services.h"
#include "platform/windows/backend.h"
#include "platform/windows/scsi_request.h"
#include "platform/windows/windows_device_io.h"
#include "scoped_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace platform::windows_backend;

namespace {

// The wide path under which FakeDrive registers. Tests open the narrow form, and the last open
// test expects the FakeWin32 table to record exactly this wide form.
const std::wstring kDrivePath = L"\\\\.\\PHYSICALDRIVE1";

// One pass-through request as the device received it. header is filled for buffered requests and
// direct for direct ones. data is the payload copied before a data-in pattern overwrites it.
// data_buffer keeps the pointer a direct request carried, so tests can check alignment or in-place
// use.
struct SeenRequest {
    DWORD code = 0;
    DWORD in_size = 0;
    DWORD out_size = 0;
    bool same_buffer = false;
    SCSI_PASS_THROUGH header{};
    SCSI_PASS_THROUGH_DIRECT direct{};
    std::vector<std::uint8_t> data; // as the device saw it
    const void* data_buffer = nullptr;
};

// A bridge disk: answers the adapter query with `alignment_mask` and `srb_type`, records every
// request, answers data-in with 0x5A.., and fails the first `failures` requests with `error`.
class FakeDrive {
public:
    // Registers `answer` with the FakeWin32 table under kDrivePath. The lambda captures `this`, so
    // the FakeDrive must stay alive and in place while requests reach it.
    FakeDrive(fake_win32::FakeWin32& fake, ULONG alignment_mask = 0, BYTE srb_type = 0)
        : alignment_mask_(alignment_mask), srb_type_(srb_type) {
        fake.add_device(kDrivePath, [this](DWORD code, void* in, DWORD in_size, void* out,
                                           DWORD out_size, DWORD* returned) {
            return answer(code, in, in_size, out, out_size, returned);
        });
    }

    // Test-set knobs and counters: seen gets one entry per pass-through attempt, failures and
    // error script the next results, and status is the SCSI status written back.
    std::vector<SeenRequest> seen;
    int adapter_queries = 0;
    int failures = 0;
    DWORD error = 0;
    UCHAR status = 0;

private:
    DWORD answer(DWORD code, void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
        // The adapter query is answered only for a standard adapter-property query with room for a
        // full descriptor. Anything else returns ERROR_INVALID_PARAMETER, so a malformed query
        // from the transport shows up as a failure.
        if (code == IOCTL_STORAGE_QUERY_PROPERTY) {
            ++adapter_queries;
            const auto* query = static_cast<const STORAGE_PROPERTY_QUERY*>(in);
            if (in_size != sizeof(STORAGE_PROPERTY_QUERY) ||
                query->PropertyId != StorageAdapterProperty ||
                query->QueryType != PropertyStandardQuery ||
                out_size < sizeof(STORAGE_ADAPTER_DESCRIPTOR))
                return ERROR_INVALID_PARAMETER;
            auto* d = static_cast<STORAGE_ADAPTER_DESCRIPTOR*>(out);
            *d = {};
            d->Version = d->Size = sizeof *d;
            // Every descriptor has a 0x20000-byte transfer limit. The alignment mask and SRB type
            // come from the constructor and steer the copy-or-in-place choice and the refusal
            // test.
            d->MaximumTransferLength = 0x20000;
            d->AlignmentMask = alignment_mask_;
            d->SrbType = srb_type_;
            *returned = sizeof *d;
            return 0;
        }
        SeenRequest r;
        r.code = code;
        r.in_size = in_size;
        r.out_size = out_size;
        // Checks whether the transport passed one block as both input and output.
        r.same_buffer = in == out;
        auto* bytes = static_cast<std::uint8_t*>(in);
        if (code == IOCTL_SCSI_PASS_THROUGH) {
            std::memcpy(&r.header, in, sizeof r.header);
            // In a buffered request the data lies inside the same block at DataBufferOffset. It is
            // copied before the data-in pattern replaces it.
            r.data.assign(bytes + r.header.DataBufferOffset,
                          bytes + r.header.DataBufferOffset + r.header.DataTransferLength);
            if (r.header.DataIn == SCSI_IOCTL_DATA_IN) {
                // Each data-in byte becomes 0x5A + i cut to 8 bits, so byte 4094 holds (0x5A +
                // 4094) mod 256.
                for (ULONG i = 0; i < r.header.DataTransferLength; ++i)
                    bytes[r.header.DataBufferOffset + i] = static_cast<std::uint8_t>(0x5A + i);
            }
            static_cast<SCSI_PASS_THROUGH*>(out)->ScsiStatus = status;
            // Marks both ends of a 32-byte sense area, 0x70 at byte 0 and 0x31 at byte 31, so a
            // test can see that the whole area was copied back.
            std::memset(bytes + r.header.SenseInfoOffset, 0x70, 1);
            bytes[r.header.SenseInfoOffset + 31] = 0x31;
        } else if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT) {
            // A direct request carries its data by pointer rather than by offset, so the payload
            // is read through DataBuffer.
            std::memcpy(&r.direct, in, sizeof r.direct);
            r.data_buffer = r.direct.DataBuffer;
            auto* data = static_cast<std::uint8_t*>(r.direct.DataBuffer);
            r.data.assign(data, data + r.direct.DataTransferLength);
            if (r.direct.DataIn == SCSI_IOCTL_DATA_IN) {
                for (ULONG i = 0; i < r.direct.DataTransferLength; ++i)
                    data[i] = static_cast<std::uint8_t>(0x5A + i);
            }
            static_cast<SCSI_PASS_THROUGH_DIRECT*>(out)->ScsiStatus = status;
            bytes[r.direct.SenseInfoOffset] = 0x70;
        } else {
            // Any other control code fails and is not recorded in seen.
            return ERROR_INVALID_FUNCTION;
        }
        // Each attempt is recorded before the failure decision, so seen.size() counts failed
        // attempts too.
        seen.push_back(r);
        // The first `failures` requests return `error`, and the ones after them succeed.
        if (failures > 0) {
            --failures;
            return error;
        }
        return 0;
    }

    ULONG alignment_mask_;
    BYTE srb_type_;
};

class WindowsPassThrough : public ::testing::Test {
protected:
    // Installs services built over the FakeWin32 table, so dHandle and scsi_pass_through in each
    // test reach FakeDrive.
    void SetUp() override { installed.install(platform_windows::make_services(fake.api())); }

    // Byte 0 holds the length 16. Bytes 1 to 15 hold 0xF1 to 0xFF, and byte 16 wraps to 0x00, so
    // any shift or truncation when the CDB is copied shows up.
    CdbBlock vendor_cdb() {
        CdbBlock cdb;
        cdb.bytes[0] = 16;
        for (int i = 1; i <= 16; ++i)
            cdb.bytes[i] = static_cast<std::uint8_t>(0xF0 + i);
        return cdb;
    }

    fake_win32::FakeWin32 fake;
    testing_support::ScopedServices installed;
};

} // namespace

// Pins the 64-bit layout: the data offset 92 is the sense offset 60 plus the 32 sense bytes the
// next test expects.
TEST(WindowsRequestLayout, SixtyFourBitBlocksComeFromTheStructures) {
    EXPECT_EQ(sizeof(SCSI_PASS_THROUGH), 56u);
    EXPECT_EQ(kBufferedSenseOffset, 60u);
    EXPECT_EQ(kBufferedDataOffset, 92u);
    EXPECT_EQ(kDirectSenseOffset, 60u);
}

TEST_F(WindowsPassThrough, AShortRequestCarriesEverythingWhereTheStructurePutsIt) {
    FakeDrive drive(fake);
    dHandle handle;
    ASSERT_EQ(handle.open_device("\\\\.\\PHYSICALDRIVE1"), 0u);
    std::vector<std::uint8_t> data(100);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i);
    std::uint8_t sense[32] = {};
    // A 100-byte data-out is short enough to travel inside one buffered block, so both sizes are
    // 92 header and sense bytes plus 100 data bytes.
    ASSERT_EQ(scsi_pass_through(handle, vendor_cdb(), data.data(), 100, SCSI_IOCTL_DATA_OUT, 10, 0,
                                sense),
              0);
    ASSERT_EQ(drive.seen.size(), 1u);
    const SeenRequest& r = drive.seen[0];
    EXPECT_EQ(r.code, static_cast<DWORD>(IOCTL_SCSI_PASS_THROUGH));
    EXPECT_TRUE(r.same_buffer);
    EXPECT_EQ(r.in_size, 92u + 100u);
    EXPECT_EQ(r.out_size, 92u + 100u);
    EXPECT_EQ(r.header.Length, 56u);
    EXPECT_EQ(r.header.PathId, 0);
    EXPECT_EQ(r.header.TargetId, 1);
    EXPECT_EQ(r.header.Lun, 0);
    EXPECT_EQ(r.header.CdbLength, 16);
    EXPECT_EQ(r.header.SenseInfoLength, 32);
    EXPECT_EQ(r.header.DataIn, SCSI_IOCTL_DATA_OUT);
    EXPECT_EQ(r.header.DataTransferLength, 100u);
    EXPECT_EQ(r.header.TimeOutValue, 10u);
    EXPECT_EQ(r.header.DataBufferOffset, 92u);
    EXPECT_EQ(r.header.SenseInfoOffset, 60u);
    EXPECT_EQ(std::memcmp(r.header.Cdb, vendor_cdb().cdb(), 16), 0);
    EXPECT_EQ(r.data, data);
    EXPECT_EQ(sense[0], 0x70);
    EXPECT_EQ(sense[31], 0x31);
    // Opening and one request together query the adapter only once.
    EXPECT_EQ(drive.adapter_queries, 1);
}

// 4095 bytes still goes buffered, while the 4096-byte test below goes direct, so the switch
// happens at 4096.
TEST_F(WindowsPassThrough, DataInOfTheLongestShortRequestComesBackAndStatusIsReported) {
    FakeDrive drive(fake);
    drive.status = 2;
    dHandle handle;
    ASSERT_EQ(handle.open_device("\\\\.\\PHYSICALDRIVE1"), 0u);
    std::vector<std::uint8_t> data(4095, 0);
    testing_support::LogCapture log;
    // The SCSI status 2 becomes the result and is logged as a check condition. A null sense
    // pointer is accepted.
    EXPECT_EQ(scsi_pass_through(handle, vendor_cdb(), data.data(), 4095, SCSI_IOCTL_DATA_IN, 10, 0,
                                nullptr),
              2);
    ASSERT_EQ(drive.seen.size(), 1u);
    EXPECT_EQ(drive.seen[0].code, static_cast<DWORD>(IOCTL_SCSI_PASS_THROUGH));
    EXPECT_EQ(drive.seen[0].header.DataIn, SCSI_IOCTL_DATA_IN);
    EXPECT_EQ(data[0], 0x5A);
    EXPECT_EQ(data[4094], static_cast<std::uint8_t>(0x5A + 4094));
    EXPECT_TRUE(log.contains("Check condition."));
}

TEST_F(WindowsPassThrough, ALongUnalignedBufferGoesThroughAnAlignedCopy) {
    // Mask 7 means the adapter needs 8-byte alignment.
    FakeDrive drive(fake, 7);
    dHandle handle;
    ASSERT_EQ(handle.open_device("\\\\.\\PHYSICALDRIVE1"), 0u);
    std::vector<std::uint8_t> storage(8192 + 16, 0);
    // storage+1 is bumped to storage+2 if it happens to be 8-aligned, so the pointer is never a
    // multiple of 8.
    std::uint8_t* unaligned = storage.data() + 1;
    if (reinterpret_cast<std::uintptr_t>(unaligned) % 8 == 0)
        ++unaligned;
    ASSERT_EQ(scsi_pass_through(handle, vendor_cdb(), unaligned, 8192, SCSI_IOCTL_DATA_IN, 20, 0,
                                nullptr),
              0);
    ASSERT_EQ(drive.seen.size(), 1u);
    const SeenRequest& r = drive.seen[0];
    EXPECT_EQ(r.code, static_cast<DWORD>(IOCTL_SCSI_PASS_THROUGH_DIRECT));
    EXPECT_EQ(r.in_size, sizeof(DirectRequestBlock));
    EXPECT_EQ(r.direct.Length, sizeof(SCSI_PASS_THROUGH_DIRECT));
    EXPECT_EQ(r.direct.DataTransferLength, 8192u);
    EXPECT_EQ(r.direct.TimeOutValue, 20u);
    EXPECT_EQ(r.direct.SenseInfoOffset, 60u);
    EXPECT_EQ(r.direct.TargetId, 1);
    // The device saw a different, 8-aligned buffer, and the data-in pattern was still copied back
    // into the caller's unaligned one.
    EXPECT_NE(r.data_buffer, static_cast<const void*>(unaligned));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(r.data_buffer) % 8, 0u);
    EXPECT_EQ(unaligned[0], 0x5A);
    EXPECT_EQ(unaligned[8191], static_cast<std::uint8_t>(0x5A + 8191));
}

TEST_F(WindowsPassThrough, ALongAlignedBufferIsUsedInPlace) {
    // Mask 3 needs only 4-byte alignment, which the alignas(8) buffer meets, so no copy is made
    // and the device sees the caller's own pointer.
    FakeDrive drive(fake, 3);
    dHandle handle;
    ASSERT_EQ(handle.open_device("\\\\.\\PHYSICALDRIVE1"), 0u);
    alignas(8) static std::uint8_t data[4096] = {};
    data[0] = 0x11;
    ASSERT_EQ(
        scsi_pass_through(handle, vendor_cdb(), data, 4096, SCSI_IOCTL_DATA_OUT, 10, 0, nullptr),
        0);
    ASSERT_EQ(drive.seen.size(), 1u);
    EXPECT_EQ(drive.seen[0].data_buffer, static_cast<const void*>(data));
    EXPECT_EQ(drive.seen[0].direct.DataIn, SCSI_IOCTL_DATA_OUT);
    EXPECT_EQ(drive.seen[0].data[0], 0x11);
}

TEST_F(WindowsPassThrough, RetryRuleOnSystemErrors) {
    // attempts is the number of device calls after exactly one failure. The rows show the rule: a
    // general failure on data-in is retried, and ERROR_IO_DEVICE is retried only for data-out
    // shorter than 8 bytes (7 yes, 8 no, data-in 7 no). Not-connected is never retried.
    struct Case {
        DWORD error;
        std::uint8_t direction;
        std::uint32_t length;
        std::size_t attempts;
        std::int32_t result; // with one failure
    };
    const Case cases[] = {
        {ERROR_GEN_FAILURE, SCSI_IOCTL_DATA_IN, 36, 2, 0},
        {ERROR_IO_DEVICE, SCSI_IOCTL_DATA_OUT, 7, 2, 0},
        {ERROR_IO_DEVICE, SCSI_IOCTL_DATA_OUT, 8, 1, ERROR_IO_DEVICE},
        {ERROR_IO_DEVICE, SCSI_IOCTL_DATA_IN, 7, 1, ERROR_IO_DEVICE},
        {ERROR_DEVICE_NOT_CONNECTED, SCSI_IOCTL_DATA_OUT, 4, 1, ERROR_DEVICE_NOT_CONNECTED},
    };
    for (const Case& c : cases) {
        FakeDrive drive(fake);
        drive.failures = 1;
        drive.error = c.error;
        dHandle handle;
        ASSERT_EQ(handle.open_device("\\\\.\\PHYSICALDRIVE1"), 0u);
        std::uint8_t data[64] = {};
        EXPECT_EQ(
            scsi_pass_through(handle, vendor_cdb(), data, c.length, c.direction, 10, 0, nullptr),
            c.result)
            << c.error << " " << c.length;
        EXPECT_EQ(drive.seen.size(), c.attempts) << c.error << " " << c.length;
    }
}

// Five failures are queued but only two attempts are made, and the second error is returned.
TEST_F(WindowsPassThrough, ASecondGeneralFailureIsReturnedWithoutAThirdAttempt) {
    FakeDrive drive(fake);
    drive.failures = 5;
    drive.error = ERROR_GEN_FAILURE;
    dHandle handle;
    ASSERT_EQ(handle.open_device("\\\\.\\PHYSICALDRIVE1"), 0u);
    std::uint8_t data[36] = {};
    EXPECT_EQ(InquiryProperty(handle, data, 10), static_cast<std::int32_t>(ERROR_GEN_FAILURE));
    EXPECT_EQ(drive.seen.size(), 2u);
}

// SRB type 1 makes the transport refuse before sending anything: the result is -1 and nothing is
// recorded.
TEST_F(WindowsPassThrough, AnAdapterWithStorageRequestBlocksGetsNothing) {
    FakeDrive drive(fake, 0, 1);
    dHandle handle;
    ASSERT_EQ(handle.open_device("\\\\.\\PHYSICALDRIVE1"), 0u);
    std::uint8_t data[36] = {};
    EXPECT_EQ(InquiryProperty(handle, data, 10), -1);
    EXPECT_TRUE(drive.seen.empty());
}

// Failed opens return the system code, and a path with no device yields ERROR_FILE_NOT_FOUND.
// Closing returns 0 and releases the single open handle.
TEST_F(WindowsPassThrough, OpeningAndClosingReportTheSystemsAnswer) {
    FakeDrive drive(fake);
    fake.refuse_open(L"\\\\.\\PHYSICALDRIVE2", ERROR_ACCESS_DENIED);
    dHandle refused;
    EXPECT_EQ(refused.open_device("\\\\.\\PHYSICALDRIVE2"),
              static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
    dHandle missing;
    EXPECT_EQ(missing.open_device("\\\\.\\PHYSICALDRIVE9"),
              static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
    dHandle handle;
    ASSERT_EQ(handle.open_device("\\\\.\\PHYSICALDRIVE1"), 0u);
    EXPECT_GT(handle.os_handle(), 0);
    EXPECT_EQ(fake.open_handles(), 1);
    EXPECT_EQ(handle.close_device(), 0);
    EXPECT_EQ(fake.open_handles(), 0);
    EXPECT_EQ(fake.opened_paths().back(), kDrivePath);
}

// Texts come from the messages table without a trailing line break. For an unknown code,
// error_text gives an empty string, while system_error_text gives a fallback with the code in
// decimal: 0x12345 is 74565.
TEST_F(WindowsPassThrough, ErrorTextsComeFromFormatMessageWithoutTheLineBreak) {
    fake.messages[ERROR_DEVICE_NOT_CONNECTED] = L"The device is not connected.";
    EXPECT_EQ(system_error_text(ERROR_DEVICE_NOT_CONNECTED), "The device is not connected.");
    EXPECT_EQ(platform::device_io().error_text(ERROR_DEVICE_NOT_CONNECTED),
              "The device is not connected.");
    EXPECT_EQ(platform::device_io().error_text(0x12345), "");
    EXPECT_EQ(system_error_text(0x12345), "Format message failed.Error: 74565");
}

// The UTF-8 pair C3 A4 becomes the single wide character U+00E4, and the trailing newline is kept.
TEST_F(WindowsPassThrough, DebuggerLinesGoToOutputDebugString) {
    platform::device_io().debug_output("[CRITICAL]Spti(1) \xC3\xA4\n");
    ASSERT_EQ(fake.debug_lines.size(), 1u);
    EXPECT_EQ(fake.debug_lines[0], L"[CRITICAL]Spti(1) \x00E4\n");
}
