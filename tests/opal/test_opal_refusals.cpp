// Drives that cannot or will not do what the tool asks, and how that is reported.
#include "opal_harness.h"

#include "log_capture.h"
#include "opal_func.h"
#include "sptiusb_p.h"

namespace opal_test {
namespace {

using testing_support::LogCapture;

// Index of the first line containing `text`, or -1.
int line_of(const std::vector<std::string>& lines, const std::string& text) {
    // Returns the first match, so callers can compare indices to check the order of log lines;
    // with -1 their ASSERT_GE or ASSERT_GT fails instead of indexing out of range.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

TEST_F(OpalBridge, DriveWithoutOpalIsReportedAndNeverWritten) {
    start(sim::OpalPreset::NoOpal);
    LogCapture log;
    bool enabled = true;
    bool msid_ok = true;
    OpalSed sed;
    // Both out flags start true, so the false checks below show the failure path clears them.
    EXPECT_EQ(sed.mbr_isEnabled(h, &enabled, &msid_ok), 2); // CHECK CONDITION
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(msid_ok);
    const auto lines = log.lines();
    const int msid = line_of(lines, "]OpalSed_p::get_ssdinfo(");
    const int ssd = line_of(lines, "]OpalSed_p::mbr_isEnabled(");
    ASSERT_GE(msid, 0);
    // The inner get_ssdinfo failure must be logged before the mbr_isEnabled line that reports it.
    ASSERT_GT(ssd, msid);
    EXPECT_NE(lines[static_cast<std::size_t>(msid)].find(") Get msid failed. 2"),
              std::string::npos);
    EXPECT_NE(lines[static_cast<std::size_t>(ssd)].find(") Opal get ssidinfo failed. 2"),
              std::string::npos);

    EXPECT_EQ(sed.mbr_write_init(h, 4096), 2);
    EXPECT_TRUE(log.contains(") Opal get msid failed. 2"));
    // An empty operation list means the failed set-up sent no Opal command to the drive.
    EXPECT_TRUE(operations_out().empty());
}

TEST_F(OpalBridge, BridgeWithoutDriveFailsDiscoveryWithOne) {
    // A bridge with no drive behind it makes discovery fail with 1 instead of the 2 of a drive
    // without Opal.
    start(std::nullopt);
    LogCapture log;
    bool enabled = true;
    bool msid_ok = true;
    EXPECT_EQ(OpalSed().mbr_isEnabled(h, &enabled, &msid_ok), 1);
    EXPECT_FALSE(enabled);
    EXPECT_FALSE(msid_ok);
    EXPECT_TRUE(log.contains(") opal_fw_get_discovery0 failed. 1"));
    EXPECT_TRUE(log.contains(") Opal get ssidinfo failed. 1"));
}

TEST_F(OpalBridge, MsidNotAcceptedIsReportedAndStopsTheSetUp) {
    start();
    OpalSed writer;
    ASSERT_EQ(writer.mbr_write_init(h, 4096), 0); // shadowing enabled, not done
    // Someone gave SID a password of their own.
    SptiUsb_p usb;
    OpalPassword own;
    own.length = 6;
    std::copy_n("secret", 6, own.bytes.begin());
    ASSERT_EQ(OpalFunc(usb, h).take_ownership(own), 0);
    ASSERT_FALSE(status().sid_pin_is_msid);

    LogCapture log;
    bool enabled = false;
    bool msid_ok = true;
    // The call still returns 0 with shadowing reported enabled, while the MSID refusal shows only
    // in msid_ok and the logged status text for code 1.
    EXPECT_EQ(OpalSed().mbr_isEnabled(h, &enabled, &msid_ok), 0);
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(msid_ok);
    EXPECT_TRUE(log.contains("]print_opal_method_status_code_msg("));
    EXPECT_TRUE(log.contains(") Failed. Not have authorization."));

    // Clearing the tap leaves in operations_out only what the second set-up sends.
    tap->clear();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(OpalSed().mbr_write_init(h, 4096), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("take_ownership fail\n"), std::string::npos) << out;
    EXPECT_TRUE(log.contains("]OpalSed_p::mbr_write_init("));
    EXPECT_TRUE(log.contains(") Opal initial failed. 1"));
    // Only operation 3 went out, so the set-up stopped right after the refusal.
    EXPECT_EQ(operations_out(), (std::vector<std::uint8_t>{3})); // nothing after the refusal
}

TEST_F(OpalBridge, RevertRefusedWithLockOutLogsTheAdviceAndWorksAfterReplug) {
    start();
    OpalSed writer;
    ASSERT_EQ(write_image(writer, test_image(10000)), 0);
    replug();

    // Five wrong Admin1 passwords lock the authority out.
    SptiUsb_p usb;
    OpalPassword wrong;
    wrong.length = 5;
    std::copy_n("wrong", 5, wrong.bytes.begin());
    // Each wrong password is refused with 1; after the fifth the drive reports Admin1 locked out.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(OpalFunc(usb, h).opal_revert_locking_sp(wrong), 1);
    ASSERT_TRUE(status().admin1_locked_out);

    LogCapture log;
    // The method status 18 comes back unchanged as the return value.
    EXPECT_EQ(OpalSed().mbr_clean_with_msid(h), 18);
    const auto lines = log.lines();
    const int text = line_of(lines, ") Failed. Authority locked out.");
    const int advice = line_of(lines, "]OpalSed_p::pwd_remove(");
    const int failed = line_of(lines, ") opal_revert_locking_sp failed. 18");
    const int clean = line_of(lines, "]OpalSed_p::mbr_clean_with_msid(");
    ASSERT_GE(text, 0);
    ASSERT_GT(advice, text);
    EXPECT_NE(lines[static_cast<std::size_t>(advice)].find(
                  ") Reach max fail tries. Device has locked out. Re-plug to retry."),
              std::string::npos);
    // The advice, the revert failure and the clean failure must sit on consecutive lines in that
    // order.
    EXPECT_EQ(failed, advice + 1);
    EXPECT_EQ(clean, failed + 1);
    EXPECT_NE(lines[static_cast<std::size_t>(clean)].find(") pwd remove msid failed. 18"),
              std::string::npos);
    EXPECT_TRUE(status().locking_sp_active); // nothing was reverted

    replug();
    // The same clean succeeds after the replug, which clears the lock-out.
    EXPECT_EQ(OpalSed().mbr_clean_with_msid(h), 0);
    EXPECT_FALSE(status().locking_sp_active);
    EXPECT_FALSE(status().mbr_enabled);
}

struct SenseCase {
    const char* what;
    sim::Sense sense;
    std::int32_t result;
    const char* logged; // null: no method status line
};

TEST_F(OpalBridge, SenseRuleDecidesWhatIsAMethodStatus) {
    start();
    // Only sense key 0x09 with ASC 0x80 and a non-zero ASCQ returns the ASCQ and logs a status
    // line; every other case returns 2 without one.
    const SenseCase cases[] = {
        {"unknown method status", {0x09, 0x80, 42}, 42, ") Failed. Unknown method status code 42."},
        {"known method status", {0x09, 0x80, 3}, 3, ") Failed. SP is busy."},
        {"sense key 9 without ASC", {0x09, 0x00, 5}, 2, nullptr},
        {"sense key 9 without ASCQ", {0x09, 0x80, 0}, 2, nullptr},
        {"another sense key", {0x05, 0x24, 1}, 2, nullptr},
    };
    for (const SenseCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Injects a check condition with this case's sense data on the set-up's operation 3 out to
        // the drive.
        bridge->faults().add(sim::Fault::check_condition_on(
            sim::FaultMatch{kWrite, kOpalOut, std::uint8_t{3}, {}, {}}, c.sense));
        LogCapture log;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(OpalSed().mbr_write_init(h, 4096), c.result);
        ::testing::internal::GetCapturedStdout();
        if (c.logged)
            EXPECT_TRUE(log.contains(c.logged));
        else
            EXPECT_FALSE(log.contains("]print_opal_method_status_code_msg("));
        EXPECT_TRUE(log.contains(") Opal initial failed. " + std::to_string(c.result)));
    }
    // None of the failed set-ups left the locking SP active.
    EXPECT_FALSE(status().locking_sp_active);
}

} // namespace
} // namespace opal_test
