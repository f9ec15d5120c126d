/*
 * Tests LIB_LOG and lib_log. A message at warning level or above becomes one line of the form
 * "[LEVEL]Class::function(line) text", ending in a newline, which goes first to the device I/O
 * debugger output and then to the captured log; info and debug messages are dropped. The fixture
 * installs a ScriptedDeviceIo as the only service, so its debug_lines can be checked.
 * operation_name cuts the "Class::function" part out of a full function signature.
 */
#include "lib_log.h"
#include "log_capture.h"
#include "scoped_services.h"
#include "scripted_device_io.h"

#include "platform/services.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <thread>
#include <vector>

namespace {

// A static member, so the expected operation name is Reporter::report.
struct Reporter {
    static void report(int level) { LIB_LOG(level, "Error: 0x%x. (OSK_CMD = 0x%02X)", 2, 0x92); }
};

namespace outer {
// Sits in a namespace, yet the expected line names only SptiUsb_p::read_flash, so namespaces do
// not appear.
struct SptiUsb_p {
    int read_flash(int, const std::vector<int>&) {
        LIB_LOG(LOG_CRITICAL, "Error: 0x%x. (OSK_CMD = 0x%02X)", 2, 0x92);
        // This yields the line of the LIB_LOG call above, so the test builds the "(line)" part
        // without a fixed number.
        return __LINE__ - 1;
    }
};
} // namespace outer

class LibLogTest : public ::testing::Test {
protected:
    // A new scripted device per test, so debug_lines starts empty each time.
    void SetUp() override {
        io = std::make_shared<testing_support::ScriptedDeviceIo>();
        services.install(testing_support::only_device_io(io));
    }
    std::shared_ptr<testing_support::ScriptedDeviceIo> io;
    testing_support::ScopedServices services;
};

TEST_F(LibLogTest, LineFormatNamesClassAndOperation) {
    testing_support::LogCapture log;
    const int line = outer::SptiUsb_p().read_flash(0, {});
    const std::string expected = "[CRITICAL]SptiUsb_p::read_flash(" + std::to_string(line) +
                                 ") Error: 0x2. (OSK_CMD = 0x92)\n";
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], expected);
    // The debugger output gets the same line, first.
    ASSERT_EQ(io->debug_lines.size(), 1u);
    EXPECT_EQ(io->debug_lines[0], expected);
}

TEST_F(LibLogTest, OnlyWarningAndAboveAreEmitted) {
    testing_support::LogCapture log;
    const std::pair<int, const char*> levels[] = {{LOG_INFO, nullptr},
                                                  {LOG_DEBUG, nullptr},
                                                  {LOG_WARNING, "[WARNING]"},
                                                  {LOG_CRITICAL, "[CRITICAL]"},
                                                  {LOG_FATAL, "[FATAL]"}};
    for (const auto& [level, tag] : levels) {
        const std::size_t before = log.lines().size();
        Reporter::report(level);
        if (!tag) {
            EXPECT_EQ(log.lines().size(), before);
            continue;
        }
        ASSERT_EQ(log.lines().size(), before + 1);
        // rfind with position 0 only checks whether the line starts with the level tag followed by
        // the operation name.
        EXPECT_EQ(log.lines().back().rfind(std::string(tag) + "Reporter::report(", 0), 0u);
    }
    // Only the three emitted levels reached the debugger output too.
    EXPECT_EQ(io->debug_lines.size(), 3u);
}

// Wide format text comes out as narrow text in the same layout, and the 10000-character message
// arrives whole.
TEST_F(LibLogTest, WideFormatAndLongMessages) {
    testing_support::LogCapture log;
    lib_log(LOG_WARNING, __FILE__, "f", 7, L"wide %ls %d", L"text", 5);
    const std::string big(10000, 'x');
    lib_log(LOG_CRITICAL, __FILE__, "g", 8, "%s", big.c_str());
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "[WARNING]f(7) wide text 5\n");
    EXPECT_EQ(log.lines()[1], "[CRITICAL]g(8) " + big + "\n");
}

TEST_F(LibLogTest, ConcurrentWritersGiveWholeLines) {
    testing_support::LogCapture log;
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                lib_log(LOG_WARNING, "", "w", t, "thread %d line %d", t, i);
        });
    for (auto& th : threads)
        th.join();
    const auto lines = log.lines();
    // 8 threads writing 200 lines each gives 1600. Exactly one newline per line means no two
    // writers' text mixed inside a line.
    ASSERT_EQ(lines.size(), 1600u);
    for (const auto& l : lines)
        EXPECT_EQ(std::count(l.begin(), l.end(), '\n'), 1) << l;
}

TEST(OperationName, ExtractsClassAndFunction) {
    using lib_log_detail::operation_name;
    EXPECT_EQ(operation_name("int SptiUsb_p::read_flash(dHandle&, unsigned char)"),
              "SptiUsb_p::read_flash");
    // Only the innermost class is kept, and return types with template commas, argument lists and
    // a trailing const are removed.
    EXPECT_EQ(operation_name("void Dlist::DEVICE_INF::open_fd()"), "DEVICE_INF::open_fd");
    EXPECT_EQ(operation_name("int scsi_pass_through(dHandle&)"), "scsi_pass_through");
    EXPECT_EQ(operation_name("std::map<int, int> A::f(int)"), "A::f");
    EXPECT_EQ(operation_name("const char* A::g() const"), "A::g");
}

} // namespace
