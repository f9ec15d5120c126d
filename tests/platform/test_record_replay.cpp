// Record a session against the Linux backend (fixture sysfs, scripted kernel), replay it as a
// backend of its own, and see the same session come out.

#include "fake_process_runner.h"
#include "fake_sg_transport.h"
#include "hex_bytes.h"
#include "log_capture.h"
#include "platform/device_notifier.h"
#include "platform/linux/linux_device_io.h"
#include "platform/linux/linux_volume_service.h"
#include "platform/linux/sysfs_usb_tree.h"
#include "platform/random_source.h"
#include "platform/replay/record.h"
#include "platform/replay/replay.h"
#include "platform/services.h"
#include "platform/volume_service.h"
#include "scoped_services.h"
#include "spti.h"
#include "tree_walk.h"
#include "usb_topology.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace platform;
using namespace platform::linux_backend;
using platform_tests::FakeProcessRunner;
using platform_tests::FakeSgTransport;

namespace {

// A notifier the test fires by hand.
class HandNotifier : public DeviceNotifier {
public:
    // Keeps the single callback; fire calls it directly on the test's thread, so a notice reaches
    // the session before fire returns.
    void set_callback(Callback callback) override { callback_ = std::move(callback); }
    // Registration does nothing here and always reports 0.
    std::uint32_t register_classes(std::uint32_t) override { return 0; }
    std::uint32_t unregister_classes(std::uint32_t) override { return 0; }
    // Needs set_callback first: an empty std::function throws std::bad_function_call when called.
    void fire(const DeviceNotice& n) { callback_(n); }

private:
    Callback callback_;
};

// Gives bytes 7, 8, 9 and so on, counting on across calls, so the random line of a recorded
// session is known and a replay must give back the same bytes.
class CountingRandom : public RandomSource {
public:
    bool fill(std::uint8_t* out, std::size_t length, std::string*) override {
        for (std::size_t i = 0; i < length; ++i)
            out[i] = static_cast<std::uint8_t>(next_++);
        return true;
    }

private:
    // Each byte is the counter cast to uint8_t, so values wrap after 255; one 16-byte fill gives
    // 07 through 16 in hex.
    int next_ = 7;
};

// Every byte dump in the transcript goes through the test helper to_hex.
std::string hex(const std::uint8_t* p, std::size_t n) {
    return to_hex(p, n);
}

// transcript is the session's text, one line per step; notices holds each device notice as its
// class and interface path, in arrival order.
struct SessionOutput {
    std::string transcript;
    std::vector<std::string> notices;
};

// What a front end does: walk, then talk to each drive, read volume facts and random bytes.
// `after_first_inquiry` runs once, right after the first INQUIRY.
SessionOutput run_session(const std::function<void()>& after_first_inquiry = {}) {
    SessionOutput out;
    // The callback writes into this call's SessionOutput by reference, and each session installs a
    // new one, so notices land in the session that is running.
    platform::notifier().set_callback([&out](const DeviceNotice& n) {
        out.notices.push_back(std::to_string(n.device_class) + " " + n.interface_path);
    });
    platform::notifier().register_classes(kNotifyDisk | kNotifyCdRom);
    // For each drive the walk finds, the transcript records its path and description, the open
    // result, the INQUIRY result with all 36 bytes, and a data-out command's result with 18 sense
    // bytes.
    for (const auto& drive : platform_tests::walk_usb_tree(platform::usb_tree())) {
        out.transcript += drive.path + " " + drive.description + "\n";
        dHandle handle;
        const std::uint32_t opened = handle.open_device(drive.path);
        out.transcript += "open " + std::to_string(opened) + "\n";
        // A drive that failed to open shows only its open line.
        if (opened != 0)
            continue;
        std::uint8_t inquiry[36] = {};
        const std::int32_t inquired = InquiryProperty(handle, inquiry, 10);
        out.transcript += "inquiry " + std::to_string(inquired) + " " + hex(inquiry, 36) + "\n";
        // The hook runs after the first INQUIRY only. Clearing it through const_cast changes the
        // caller's function object itself, so the drives after it see an empty function.
        if (after_first_inquiry) {
            after_first_inquiry();
            const_cast<std::function<void()>&>(after_first_inquiry) = nullptr;
        }
        // A six-byte data-out command sent to each drive; the scripted outcomes decide what each
        // drive answers.
        CdbBlock write;
        write.bytes[0] = 16;
        write.bytes[1] = 0xE1;
        std::uint8_t data[6] = {0xAA, 0xBB, 0xCC, 1, 2, 3};
        std::uint8_t sense[32] = {};
        const std::int32_t written =
            scsi_pass_through(handle, write, data, sizeof data, SCSI_IOCTL_DATA_OUT, 10, 0, sense);
        // Only 18 sense bytes are shown, the length the scripted CHECK CONDITION outcome reports.
        out.transcript += "write " + std::to_string(written) + " " + hex(sense, 18) + "\n";
        handle.close_device();
    }
    // Disk number 2 is sdb in the drive-name mapping, and the fake runner answers blkid for sdb1
    // alone, so one volume line is expected.
    for (const VolumeInfo& v : platform::volumes().volumes(kDeviceTypeDisk, 2))
        out.transcript += "volume " + v.drive_letter + " " + v.file_system + " " + v.label + "\n";
    std::uint8_t uuid[16];
    std::string error;
    // The fill's result and error text are not checked; the bytes show in the transcript either
    // way.
    platform::random().fill(uuid, sizeof uuid, &error);
    out.transcript += "random " + hex(uuid, 16) + "\n";
    return out;
}

// Each test builds a Linux backend on the fixture sysfs with a scripted SG transport, a fake
// process runner, a notifier fired by hand and counting random bytes. record() wraps that backend
// so each call is written to the trace, and load() installs services that answer from the trace
// instead of the backend.
class RecordReplay : public ::testing::Test {
protected:
    void SetUp() override {
        // The trace name holds the run's random seed and the test's name, so tests and repeated
        // runs do not share a file.
        trace = (std::filesystem::temp_directory_path() /
                 ("kvl-trace-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                  "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl"))
                    .string();
        const SystemPaths paths = platform_tests::usb_topology_paths();
        transport = std::make_shared<FakeSgTransport>();
        // Every INQUIRY answers with the bridge's data; the CD-ROM's write ends in CHECK
        // CONDITION with sense.
        platform_tests::ScriptedSgOutcome inquiry;
        const char id[] = "\x00\x00\x06\x12\x1f\x00\x00\x00OSKAVEL KVL44xx Bridge    1.00";
        // The same 36 bytes are the data-in of every INQUIRY outcome.
        inquiry.data_in.assign(id, id + 36);
        platform_tests::ScriptedSgOutcome check;
        check.outcome.scsi_status = 0x02;
        check.outcome.driver_status = 0x08;
        check.outcome.sense_length = 18;
        check.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24};
        // Outcomes are taken in order, an INQUIRY then a write for each of three drives; the first
        // write gets the CHECK CONDITION and the other two get a default outcome.
        transport->outcomes = {inquiry, check, inquiry, {}, inquiry, {}};
        auto runner = std::make_shared<FakeProcessRunner>();
        runner->answers["blkid -p -o export " + paths.dev + "/sdb1"] =
            FakeProcessRunner::output("LABEL=KVL\nTYPE=exfat\n");
        notifier = std::make_shared<HandNotifier>();
        // backend holds the five services a session reaches through platform:: calls; recording
        // wraps this set and leaves it as it is.
        backend.device_io = std::make_shared<LinuxDeviceIo>(paths, transport);
        backend.usb_tree = std::make_shared<SysfsUsbTree>(paths);
        backend.volumes = std::make_shared<LinuxVolumeService>(paths, runner);
        backend.notifier = notifier;
        backend.random = std::make_shared<CountingRandom>();
    }
    void TearDown() override {
        // The recording ends before its trace goes.
        installed.remove();
        std::remove(trace.c_str());
    }

    // Installs the recording services and runs a session whose hook fires one CD-ROM removal after
    // the first INQUIRY, so the trace holds one notice for a replay to deliver again.
    SessionOutput record() {
        Services recording;
        std::string error;
        EXPECT_TRUE(replay::record_services(backend, trace, &recording, &error)) << error;
        installed.install(recording);
        return run_session([this] { notifier->fire({NoticeKind::Removal, kNotifyCdRom, "/x"}); });
    }

    // Reads the trace and installs the replay's services. The returned Replay's session reports
    // mismatches and unserved requests, and its sandbox folder takes the place of recorded mount
    // points.
    replay::Replay load() {
        replay::Replay r;
        std::string error;
        EXPECT_TRUE(replay::load_replay(trace, &r, &error)) << error;
        installed.install(r.services);
        return r;
    }

    std::string trace;
    std::shared_ptr<FakeSgTransport> transport;
    std::shared_ptr<HandNotifier> notifier;
    Services backend;
    testing_support::ScopedServices installed;
};

} // namespace

TEST_F(RecordReplay, AReplayedSessionIsTheRecordedOne) {
    const SessionOutput recorded = record();
    // The recorded write must carry result 2 and the scripted sense bytes in hex.
    ASSERT_NE(recorded.transcript.find("write 2 700005000000000a0000000024"), std::string::npos)
        << recorded.transcript;
    ASSERT_NE(recorded.transcript.find("volume /media/kvlmp/sdb1 exFAT KVL"), std::string::npos)
        << recorded.transcript;
    ASSERT_EQ(recorded.notices.size(), 1u);

    const replay::Replay replayed = load();
    // This session has no hook, so nothing fires a notice by hand; an equal notice list means the
    // replay delivered it from the trace.
    const SessionOutput again = run_session();
    // The recorded volume is the replay's own folder: a recorded place is never written to.
    std::string expected = recorded.transcript;
    const std::string recordedPlace = "/media/kvlmp/sdb1";
    // find gives the first occurrence, and the recorded transcript has only one volume line.
    expected.replace(expected.find(recordedPlace), recordedPlace.size(),
                     replayed.sandbox->path() + "/volume1");
    EXPECT_EQ(again.transcript, expected);
    // The replay creates the folder it reports, not just its name.
    EXPECT_TRUE(std::filesystem::is_directory(replayed.sandbox->path() + "/volume1"));
    EXPECT_EQ(again.notices, recorded.notices);
    // No request diverged and every recorded request was used.
    EXPECT_EQ(replayed.session->mismatch(), "");
    EXPECT_EQ(replayed.session->unserved_requests(), 0u);
}

TEST_F(RecordReplay, ARequestThatDoesNotMatchIsAClearError) {
    record();
    const replay::Replay replayed = load();
    // Only the first drive is tried; the loop ends with break.
    for (const auto& drive : platform_tests::walk_usb_tree(platform::usb_tree())) {
        dHandle handle;
        ASSERT_EQ(handle.open_device(drive.path), 0u);
        testing_support::LogCapture log;
        CdbBlock other;
        other.bytes[0] = 16;
        other.bytes[1] = 0xE9; // the recording starts with an INQUIRY
        std::uint8_t buf[8] = {};
        EXPECT_EQ(
            scsi_pass_through(handle, other, buf, sizeof buf, SCSI_IOCTL_DATA_IN, 10, 0, nullptr),
            static_cast<std::int32_t>(replay::kReplayMismatch));
        const std::string mismatch = replayed.session->mismatch();
        EXPECT_NE(mismatch.find("CDB e9 00"), std::string::npos) << mismatch;
        EXPECT_NE(mismatch.find("does not match the recording"), std::string::npos) << mismatch;
        EXPECT_NE(mismatch.find("CDB 12 00 00 00 24 00"), std::string::npos) << mismatch;
        EXPECT_TRUE(log.contains("does not match the recording"));
        // Everything after the first mismatch fails too.
        std::uint8_t inquiry[36];
        // After a mismatch the session stays failed, so even the INQUIRY the recording holds next
        // is refused.
        EXPECT_EQ(InquiryProperty(handle, inquiry, 10),
                  static_cast<std::int32_t>(replay::kReplayMismatch));
        handle.close_device();
        break;
    }
}

TEST_F(RecordReplay, DataSentIsPartOfTheMatch) {
    record();
    const replay::Replay replayed = load();
    const auto drives = platform_tests::walk_usb_tree(platform::usb_tree());
    ASSERT_FALSE(drives.empty());
    dHandle handle;
    ASSERT_EQ(handle.open_device(drives[0].path), 0u);
    std::uint8_t inquiry[36];
    // The INQUIRY is served first so the write is the next recorded request when it comes.
    ASSERT_EQ(InquiryProperty(handle, inquiry, 10), 0);
    CdbBlock write;
    write.bytes[0] = 16;
    write.bytes[1] = 0xE1;
    // Same CDB and length as recorded with one data byte changed, so the match must cover the
    // bytes sent and not only the command.
    std::uint8_t data[6] = {0xAA, 0xBB, 0xCC, 1, 2, 4}; // one byte differs
    EXPECT_EQ(
        scsi_pass_through(handle, write, data, sizeof data, SCSI_IOCTL_DATA_OUT, 10, 0, nullptr),
        static_cast<std::int32_t>(replay::kReplayMismatch));
    EXPECT_NE(replayed.session->mismatch().find("the data sent differs"), std::string::npos);
    handle.close_device();
}

TEST(Replay, ATraceThatCannotBeReadIsRefusedWithItsLine) {
    const std::string path =
        (std::filesystem::temp_directory_path() / "kvl-bad-trace.jsonl").string();
    {
        std::ofstream out(path);
        // The second line is a scsi record missing most of its fields; the error must name the
        // file and line as path:2:.
        out << "{\"t\":\"session\",\"format\":1}\n{\"t\":\"scsi\",\"path\":\"x\"}\n";
    }
    replay::Replay r;
    std::string error;
    EXPECT_FALSE(replay::load_replay(path, &r, &error));
    EXPECT_NE(error.find(path + ":2:"), std::string::npos) << error;
    // A file that cannot be opened fails with its own message rather than a line number.
    EXPECT_FALSE(replay::load_replay(path + ".missing", &r, &error));
    EXPECT_NE(error.find("cannot read the trace"), std::string::npos) << error;
    std::remove(path.c_str());
}

TEST(Replay, OnlyATraceOfOurFormatIsRead) {
    const std::string path =
        (std::filesystem::temp_directory_path() / "kvl-format-trace.jsonl").string();
    // Refused: other numbers, a number far past any int, and a format given as text or null; only
    // the number 1 is read.
    const char* const refused[] = {"2", "0", "-1", "1e42", "\"1\"", "null"};
    for (const char* format : refused) {
        {
            std::ofstream out(path);
            out << "{\"t\":\"session\",\"format\":" << format << "}\n";
        }
        replay::Replay r;
        std::string error;
        EXPECT_FALSE(replay::load_replay(path, &r, &error)) << format;
        EXPECT_NE(error.find(path + ":1: not a trace of format 1"), std::string::npos)
            << format << ": " << error;
    }
    {
        std::ofstream out(path);
        out << "{\"t\":\"session\",\"format\":1}\n";
    }
    replay::Replay r;
    std::string error;
    EXPECT_TRUE(replay::load_replay(path, &r, &error)) << error;
    std::remove(path.c_str());
}

TEST(Replay, EveryAnswerIsCheckedWhenTheTraceIsRead) {
    const std::string path =
        (std::filesystem::temp_directory_path() / "kvl-malformed-trace.jsonl").string();
    const std::string header = "{\"t\":\"session\",\"format\":1}\n";
    struct Case {
        const char* what;
        std::string line;
        const char* says;
    };
    const Case cases[] = {
        {"a hub with two billion ports",
         R"({"t":"usb","op":"hub_port_count","args":["h"],"result":2000000000})", "out of range"},
        {"a negative port count", R"({"t":"usb","op":"hub_port_count","args":["h"],"result":-1})",
         "out of range"},
        {"a port count that is text",
         R"({"t":"usb","op":"hub_port_count","args":["h"],"result":"4"})", "not a whole number"},
        {"controllers that are not texts",
         R"({"t":"usb","op":"host_controllers","args":[],"result":[1,2]})", "not a text"},
        {"an interface node without its fields",
         R"({"t":"usb","op":"interface_nodes","args":[],"result":[{"instance_id":"x"}]})", ""},
        {"an unknown query", R"({"t":"usb","op":"reboot","args":[],"result":null})",
         "unknown USB tree query"},
        {"volumes that are not a list",
         R"({"t":"volumes","device_type":7,"device_number":1,"result":{}})", "not a list"},
        {"a transfer of four gigabytes",
         R"({"t":"scsi","path":"p","cdb":"12","direction":1,"length":4294967295,"system_error":0,"status":0})",
         "out of range"},
        {"more data than asked",
         R"({"t":"scsi","path":"p","cdb":"12","direction":1,"length":1,"data_in":"0000","system_error":0,"status":0})",
         "more data"},
        {"a direction of 7",
         R"({"t":"scsi","path":"p","cdb":"12","direction":7,"length":0,"system_error":0,"status":0})",
         "out of range"},
        {"a notice of no known kind",
         R"({"t":"notice","kind":"explode","class":1,"interface_path":"x"})", "kind"},
        {"a disk number past every int",
         R"({"t":"format","request":{"disk_number":1e42,"partition_type":"gpt","file_system":"exFAT","label":""},"result":{"format_output":"","label_output":""}})",
         "not a whole number"},
        {"an IC uuid of 2^32",
         R"({"t":"format","request":{"disk_number":1,"partition_type":"gpt","file_system":"exFAT","label":"","device":{"ic_uuid":4294967296,"track_id":0,"usb_instance_id":"","disk_sequence":0}},"result":{"format_output":"","label_output":""}})",
         "out of range"},
        {"a negative disk sequence",
         R"({"t":"usb","op":"interface_nodes","args":[],"result":[{"instance_id":"x","parent_instance_id":"p","disk_interface":"d","cdrom_interface":"c","disk_sequence":-1}]})",
         "out of range"},
        {"a fractional device type",
         R"({"t":"usb","op":"drive_number","args":["d"],"result":{"device_type":7.5,"device_number":1}})",
         "not a whole number"},
        {"a format result without its texts",
         R"({"t":"format","request":{"disk_number":1,"partition_type":"gpt","file_system":"exFAT","label":""},"result":{}})",
         ""},
    };
    // The trace file is rewritten for each case, so every case is read on its own.
    for (const Case& c : cases) {
        {
            std::ofstream out(path);
            out << header << c.line << "\n";
        }
        replay::Replay r;
        std::string error;
        EXPECT_FALSE(replay::load_replay(path, &r, &error)) << c.what;
        EXPECT_NE(error.find(path + ":2:"), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    }
    std::remove(path.c_str());
}

// A trace is outside input: hubs below themselves, or chained deeper than USB allows, are refused
// when it is read, before a walk could go round or down without end.
TEST(Replay, AHubTopologyUsbCannotHaveIsRefusedWhenTheTraceIsRead) {
    const std::string path =
        (std::filesystem::temp_directory_path() / "kvl-hub-topology-trace.jsonl").string();
    // One child_hub record: port `port` of `hub` leads to hub `below`.
    const auto child = [](const std::string& hub, int port, const std::string& below) {
        return R"({"t":"usb","op":"child_hub","args":[")" + hub + "\"," + std::to_string(port) +
               R"(],"result":")" + below + "\"}\n";
    };
    // chain(n) links h1 to h2 and on up to hn, giving n hubs from n-1 records; six is the deepest
    // allowed, so chain(6) is read and chain(7) is refused.
    const auto chain = [&](int hubs) {
        std::string lines;
        for (int i = 1; i < hubs; ++i)
            lines += child("h" + std::to_string(i), 1, "h" + std::to_string(i + 1));
        return lines;
    };
    // Six levels of twelve ports that all lead to the next level's one hub: a tree of six hubs
    // whose paths multiply, which a walk must take once each.
    std::string shared;
    // Levels s1 to s5 each send all twelve ports to the next level's hub, so s1 reaches s6 by 12^5
    // = 248832 paths; the trace must still be read, which a check that followed every path would
    // make slow.
    for (int level = 1; level < 6; ++level)
        for (int port = 1; port <= 12; ++port)
            shared += child("s" + std::to_string(level), port, "s" + std::to_string(level + 1));
    struct Case {
        const char* what;
        std::string lines;
        const char* says; // nullptr: the trace is read
    };
    const Case cases[] = {
        {"a hub below itself", child("h", 1, "h"), "hub h is below itself"},
        {"two hubs below each other", child("a", 1, "b") + child("b", 2, "a"), "is below itself"},
        {"a loop far down a chain", chain(5) + child("h5", 2, "h2"), "hub h2 is below itself"},
        {"seven hubs in a chain", chain(7), "a chain of 7 hubs"},
        {"five thousand hubs in a chain", chain(5000), "deeper than USB allows (6)"},
        {"six hubs in a chain", chain(6), nullptr},
        {"six levels sharing their hubs", shared, nullptr},
    };
    for (const Case& c : cases) {
        {
            std::ofstream out(path);
            out << "{\"t\":\"session\",\"format\":1}\n" << c.lines;
        }
        replay::Replay r;
        std::string error;
        // A case whose says is nullptr must be read; any other must fail with the file name and
        // the named problem.
        const bool read = replay::load_replay(path, &r, &error);
        if (c.says == nullptr) {
            EXPECT_TRUE(read) << c.what << ": " << error;
            continue;
        }
        EXPECT_FALSE(read) << c.what;
        // The check is for the file name followed directly by ': ', with no line number after it.
        EXPECT_NE(error.find(path + ": "), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    }
    std::remove(path.c_str());
}
