/*
 * Exercises scsi_pass_through, InquiryProperty and dHandle against a scripted device I/O service.
 * It checks the transfer form chosen by length, the handling of unaligned buffers, retry rules for
 * system failures, status and sense reporting, and the caching of adapter data per handle. Each
 * fixture installs a ScriptedDeviceIo as the only service and opens a handle in SetUp. The
 * scripted object records every request with the data it saw, supplies incoming data and queued
 * outcomes, and counts adapter queries. Log lines are checked through LogCapture and printed
 * output through gtest's stdout capture.
 */
#include "console_capture.h"
#include "log_capture.h"
#include "scoped_services.h"
#include "scripted_device_io.h"
#include "spti.h"

#include "platform/services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using testing_support::LogCapture;
using testing_support::ScriptedDeviceIo;
using testing_support::scsi_status;
using testing_support::system_failure;

namespace {

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        io = std::make_shared<ScriptedDeviceIo>();
        services.install(testing_support::only_device_io(io));
        ASSERT_EQ(handle.open_device("\\\\.\\PHYSICALDRIVE1"), 0u);
    }

    CdbBlock vendor_cdb(std::uint8_t op) {
        // Puts 16 in byte 0 and the given op code in byte 1; every other byte keeps CdbBlock's
        // default.
        CdbBlock c;
        c.bytes[0] = 16;
        c.bytes[1] = op;
        return c;
    }

    testing_support::ScopedServices services;
    std::shared_ptr<ScriptedDeviceIo> io;
    dHandle handle;
    LogCapture log;
};

TEST_F(TransportTest, FormSwitchesAtExactly4096Bytes) {
    struct Case {
        std::uint32_t length;
        platform::TransferForm form;
    } cases[] = {{0, platform::TransferForm::Buffered},
                 {4095, platform::TransferForm::Buffered},
                 {4096, platform::TransferForm::Direct},
                 {65536, platform::TransferForm::Direct}};
    // Lengths from 0 to 4095 use the buffered form, while 4096 and above use the direct form.
    for (const auto& c : cases) {
        io->requests.clear();
        // A zero-length case still gets a one-byte buffer so data() is usable, and the data
        // compared is then empty.
        std::vector<std::uint8_t> buf(c.length ? c.length : 1, 0x5A);
        EXPECT_EQ(
            scsi_pass_through(handle, vendor_cdb(0xE3), buf.data(), c.length, 0, 10, 0, nullptr),
            0);
        ASSERT_EQ(io->requests.size(), 1u);
        EXPECT_EQ(io->requests[0].request.form, c.form) << c.length;
        EXPECT_EQ(io->requests[0].request.length, c.length);
        EXPECT_EQ(io->requests[0].request.timeout_s, 10u);
        EXPECT_EQ(io->requests[0].data_seen,
                  std::vector<std::uint8_t>(buf.begin(), buf.begin() + c.length));
    }
}

TEST_F(TransportTest, DirectFormUsesCallersBufferWhenAligned) {
    // A mask of 7 asks for 8-byte alignment; a vector of uint64_t meets it, so the caller's
    // pointer is passed through unchanged.
    io->adapter.alignment_mask = 7;
    std::vector<std::uint64_t> storage(1024); // 8-byte aligned, 8 KiB
    EXPECT_EQ(scsi_pass_through(handle, vendor_cdb(0xE2), storage.data(), 8192, 1, 10, 0, nullptr),
              0);
    EXPECT_EQ(io->requests[0].request.data, storage.data());
}

TEST_F(TransportTest, UnalignedDirectBufferGoesThroughAlignedCopyBothWays) {
    io->adapter.alignment_mask = 7;
    std::vector<std::uint8_t> storage(4096 + 8);
    std::uint8_t* unaligned = storage.data() + 1;
    if (reinterpret_cast<std::uintptr_t>(unaligned) % 8 == 0)
        ++unaligned;
    io->data_in.assign(4096, 0xC3);
    EXPECT_EQ(scsi_pass_through(handle, vendor_cdb(0xE2), unaligned, 4096, 1, 10, 0, nullptr), 0);
    const auto* sent = static_cast<std::uint8_t*>(io->requests[0].request.data);
    // The request carries an aligned copy rather than the caller's pointer.
    EXPECT_NE(sent, unaligned);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(sent) % 8, 0u);
    // Incoming data in the aligned copy is copied back into the caller's unaligned buffer.
    EXPECT_EQ(unaligned[0], 0xC3);
    EXPECT_EQ(unaligned[4095], 0xC3);
}

TEST_F(TransportTest, ShortFormCopiesDataBackEvenOnFailure) {
    io->data_in.assign(16, 0xAB);
    io->outcomes = {scsi_status(0x02, 0x05)};
    std::uint8_t buf[16] = {};
    // 16 bytes is below 4096, so the buffered form is used, and its data still reaches buf
    // although the status 2 is returned.
    EXPECT_EQ(scsi_pass_through(handle, vendor_cdb(0xE2), buf, sizeof buf, 1, 10, 0, nullptr), 2);
    EXPECT_EQ(buf[15], 0xAB);
}

struct RetryCase {
    const char* name;
    std::uint32_t error;
    std::uint8_t direction;
    std::uint32_t length;
    int expected_attempts;
};

class TransportRetryTest : public TransportTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(TransportRetryTest, RetriesOnlyTheTransientFailuresAndOnlyOnce) {
    const RetryCase& c = GetParam();
    // Three queued failures mean a retry also fails, so the request count shows exactly how many
    // attempts were made.
    io->outcomes = {system_failure(c.error), system_failure(c.error), system_failure(c.error)};
    // One spare byte keeps the buffer non-empty.
    std::vector<std::uint8_t> buf(c.length + 1);
    EXPECT_EQ(scsi_pass_through(handle, vendor_cdb(0xE3), buf.data(), c.length, c.direction, 10, 0,
                                nullptr),
              static_cast<std::int32_t>(c.error));
    EXPECT_EQ(static_cast<int>(io->requests.size()), c.expected_attempts);
    // Each retry logs one warning, and the final failure logs exactly one critical line with the
    // error in hex.
    EXPECT_EQ(static_cast<int>(log.matching("[WARNING]").size()), c.expected_attempts - 1);
    EXPECT_EQ(log.matching("Retry due to (0x").size(),
              static_cast<std::size_t>(c.expected_attempts - 1));
    const auto critical = log.matching("[CRITICAL]");
    ASSERT_EQ(critical.size(), 1u);
    EXPECT_NE(critical[0].find("Error(0x" +
                               [&] {
                                   char hex[16];
                                   std::snprintf(hex, sizeof hex, "%x", c.error);
                                   return std::string(hex);
                               }() +
                               ") system error"),
              std::string::npos)
        << critical[0];
}

INSTANTIATE_TEST_SUITE_P(Rules, TransportRetryTest,
                         ::testing::Values(RetryCase{"GenFailureOut", 31, 0, 16, 2},
                                           RetryCase{"GenFailureIn", 31, 1, 4096, 2},
                                           RetryCase{"IoDeviceOutSeven", 1117, 0, 7, 2},
                                           RetryCase{"IoDeviceOutEight", 1117, 0, 8, 1},
                                           RetryCase{"IoDeviceInSeven", 1117, 1, 7, 1},
                                           RetryCase{"OtherError", 5, 0, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportTest, RetrySucceedsOnSecondAttempt) {
    // Only one failure is queued, so the retry meets the default success and no critical line
    // appears.
    io->outcomes = {system_failure(31)};
    std::uint8_t b = 0;
    EXPECT_EQ(scsi_pass_through(handle, vendor_cdb(0xE3), &b, 1, 0, 10, 0, nullptr), 0);
    EXPECT_EQ(io->requests.size(), 2u);
    EXPECT_EQ(log.matching("[WARNING]").size(), 1u);
    EXPECT_TRUE(log.matching("[CRITICAL]").empty());
}

TEST_F(TransportTest, CheckConditionReturnsStatusLogsAndDumpsSense) {
    // Status 2 with sense key 5.
    io->outcomes = {scsi_status(0x02, 0x05)};
    std::uint8_t sense[32];
    std::memset(sense, 0xEE, sizeof sense);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(scsi_pass_through(handle, vendor_cdb(0xE2), nullptr, 0, 1, 10, 0, sense), 2);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Sense Info: 70 00 05 00 00 00 00 18 ", 0), 0u) << out;
    // The dump is the prefix plus 32 bytes of two hex digits and a space each, plus a newline: 12
    // + 96 + 1 = 109 characters.
    EXPECT_EQ(out.size(), std::string("Sense Info: ").size() + std::size_t{32} * 3 + 1);
    // The caller's sense buffer is overwritten with the device's sense data, whose key sits in
    // byte 2.
    EXPECT_EQ(sense[2], 0x05);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[CRITICAL]"), std::string::npos);
    EXPECT_NE(lines[0].find(") Error(0x2) Check condition.\n"), std::string::npos) << lines[0];
}

TEST_F(TransportTest, SenseInfoGoesToTheStreamTheFrontEndSet) {
    io->outcomes = {scsi_status(0x02, 0x05)};
    const auto out = testing_support::capture_console([&] {
        // With no sense buffer passed, the dump is still printed, but to the console stream rather
        // than stdout.
        EXPECT_EQ(scsi_pass_through(handle, vendor_cdb(0xE2), nullptr, 0, 1, 10, 0, nullptr), 2);
    });
    EXPECT_EQ(out.standard_output, "");
    EXPECT_EQ(out.console.rfind("Sense Info: 70 00 05 ", 0), 0u) << out.console;
}

TEST_F(TransportTest, IgnoreErrorsReturnsZeroSilentlyButDeliversSense) {
    io->outcomes = {scsi_status(0x02, 0x06)};
    std::uint8_t sense[32] = {};
    ::testing::internal::CaptureStdout();
    // With the ignore flag, a check condition returns 0 with no dump and no log, but the sense
    // data is still delivered.
    EXPECT_EQ(scsi_pass_through(handle, vendor_cdb(0xE3), nullptr, 0, 0, 10, 1, sense), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(sense[2], 0x06);
}

TEST_F(TransportTest, StatusTextTable) {
    const std::pair<std::uint8_t, const char*> table[] = {
        {0x02, "Check condition."},      {0x04, "Condition met."},  {0x08, "Busy."},
        {0x18, "Reservation conflict."}, {0x28, "Task set full."},  {0x30, "ACA active."},
        {0x40, "Task aborted."},         {0x22, "Unhandled error."}};
    for (const auto& [status, text] : table)
        EXPECT_STREQ(scsi_status_text(status), text);

    io->outcomes = {scsi_status(0x22)};
    ::testing::internal::CaptureStdout();
    // A status outside the table is returned as it is and logged as an unhandled error.
    EXPECT_EQ(scsi_pass_through(handle, vendor_cdb(0xE2), nullptr, 0, 1, 10, 0, nullptr), 0x22);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.contains("Error(0x22) Unhandled error."));
}

TEST_F(TransportTest, AdapterIsQueriedOncePerHandle) {
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(scsi_pass_through(handle, vendor_cdb(0xE2), nullptr, 0, 1, 10, 0, nullptr), 0);
    // Five transfers on one handle lead to a single adapter query.
    EXPECT_EQ(io->adapter_queries, 1);
    dHandle copy = handle; // a copy shares what was learnt
    // The copy reuses the adapter data already learnt, so the count stays at 1.
    EXPECT_EQ(scsi_pass_through(copy, vendor_cdb(0xE2), nullptr, 0, 1, 10, 0, nullptr), 0);
    EXPECT_EQ(io->adapter_queries, 1);
}

TEST_F(TransportTest, NothingIsSentWhenAdapterCannotBeUsed) {
    struct Case {
        std::uint32_t error;
        std::uint32_t mask;
        std::uint8_t srb;
        std::int32_t result;
        const char* line;
    } cases[] = {{5, 0, 0, 1, "Error(0x5) system error 5"},
                 {0, 2, 0, 1, "out of range"},
                 {0, 0, 1, -1, "SRB_TYPE_STORAGE_REQUEST_BLOCK not support."}};
    for (const auto& c : cases) {
        // A fresh handle per case makes the adapter be queried again instead of using earlier
        // results.
        dHandle h;
        ASSERT_EQ(h.open_device("x"), 0u);
        io->adapter_error = c.error;
        io->adapter.alignment_mask = c.mask;
        io->adapter.srb_type = c.srb;
        io->requests.clear();
        EXPECT_EQ(scsi_pass_through(h, vendor_cdb(0xE2), nullptr, 0, 1, 10, 0, nullptr), c.result);
        EXPECT_TRUE(io->requests.empty());
        EXPECT_TRUE(log.contains(c.line)) << c.line;
    }
}

TEST_F(TransportTest, InquirySendsStandardCdbAndReturnsData) {
    io->data_in.assign(36, 0);
    // 28 bytes from offset 8 put the revision text into bytes 32 to 35.
    std::memcpy(io->data_in.data() + 8, "OSKAVEL KVL44xx Bridge  1.00", 28);
    std::uint8_t inq[36] = {};
    EXPECT_EQ(InquiryProperty(handle, inq, 5), 0);
    const auto& req = io->requests.at(0).request;
    EXPECT_EQ(req.cdb_length, 6);
    // A standard 6-byte INQUIRY: op 0x12 with an allocation length of 0x24, which is 36 bytes,
    // read in.
    const std::uint8_t expected[6] = {0x12, 0, 0, 0, 0x24, 0};
    EXPECT_EQ(std::memcmp(req.cdb, expected, 6), 0);
    EXPECT_EQ(req.direction, 1);
    EXPECT_EQ(req.length, 36u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inq) + 32, 4), "1.00");

    io->outcomes = {system_failure(1167)};
    // The system error is returned unchanged and logged in hex: 1167 is 0x48f.
    EXPECT_EQ(InquiryProperty(handle, inq, 5), 1167);
    EXPECT_TRUE(log.contains("Inquiry failed.(48f)"));
}

TEST(DHandleTest, OpenCloseAndCopies) {
    auto io = std::make_shared<ScriptedDeviceIo>();
    const testing_support::ScopedServices services(testing_support::only_device_io(io));
    dHandle h;
    EXPECT_TRUE(h.is_invalid());
    // Closing a handle that was never opened returns -1.
    EXPECT_EQ(h.close_device(), -1);
    // An empty path fails with the platform's file-not-found code and leaves the handle invalid.
    EXPECT_EQ(h.open_device(""), platform::error::kFileNotFound);
    EXPECT_TRUE(h.is_invalid());
    EXPECT_EQ(h.open_device("\\\\.\\CDROM0"), 0u);
    h.set_register_base(0xB3500000);
    dHandle copy;
    copy = h;
    // Assignment copies the OS handle and the register base.
    EXPECT_EQ(copy.os_handle(), h.os_handle());
    EXPECT_EQ(copy.register_base(), 0xB3500000u);
    EXPECT_EQ(h.close_device(), 0);
    // Closing the original leaves it invalid.
    EXPECT_TRUE(h.is_invalid());
}

} // namespace
