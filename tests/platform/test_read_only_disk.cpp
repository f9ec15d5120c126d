// A write-protected disk is refused before any tool runs: the operator reads why, and no
// partitioning is tried on a disk that cannot take it.

#include "fake_process_runner.h"
#include "fake_sg_transport.h"
#include "platform/linux/linux_disk_formatter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace platform;
using namespace platform::linux_backend;
using platform_tests::FakeProcessRunner;
using platform_tests::fixture;

namespace {

namespace fs = std::filesystem;

// A copy of the fixture system whose disk sdb can be made write-protected.
class ReadOnlyDiskTest : public ::testing::Test {
protected:
    ReadOnlyDiskTest() {
        std::string tmpl = (fs::temp_directory_path() / "kvl-ro-disk-XXXXXX").string();
        EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        fs::copy(fixture("usb_topology"), root,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        paths.sysfs = (root / "sys").string();
        paths.dev = (root / "dev").string();
        paths.mountinfo = (root / "proc/mountinfo").string();
        paths.swaps = (root / "proc/swaps").string();
        // sdb1 unmounted: a mounted partition is refused on its own, before the flag is read.
        std::ifstream in(paths.mountinfo);
        std::string kept, line;
        while (std::getline(in, line))
            if (line.find("sdb1") == std::string::npos)
                kept += line + "\n";
        in.close();
        std::ofstream(paths.mountinfo, std::ios::trunc) << kept;
    }
    ~ReadOnlyDiskTest() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void set_read_only(bool on) {
        std::ofstream(fs::path(paths.sysfs) / "class/block/sdb/ro") << (on ? "1\n" : "0\n");
    }

    fs::path root;
    SystemPaths paths;
};

TEST_F(ReadOnlyDiskTest, RefusedUpFrontWithoutUnmountingOrPartitioning) {
    set_read_only(true);
    auto runner = std::make_shared<FakeProcessRunner>();
    // The guard's read-only probes may run; nothing that writes may.
    for (const char* node : {"/sdb", "/sdb1"})
        runner->answers["blkid -p -o export " + paths.dev + node] = FakeProcessRunner::output("");
    LinuxDiskFormatter formatter(paths, runner);
    const FormatOutcome outcome = formatter.format_block("sdb", {1, "gpt", "exFAT", "DATA", {}});
    EXPECT_NE(outcome.format_output.find("sdb is read-only."), std::string::npos)
        << outcome.format_output;
    EXPECT_EQ(outcome.format_output.find("partitioning"), std::string::npos);
    for (const std::string& command : runner->commands)
        EXPECT_EQ(command.rfind("blkid ", 0), 0u) << command;
}

// The same disk writable goes on to the tools: the refusal above is the flag's doing.
TEST_F(ReadOnlyDiskTest, WritableCopyReachesTheTools) {
    set_read_only(false);
    auto runner = std::make_shared<FakeProcessRunner>();
    LinuxDiskFormatter formatter(paths, runner);
    const FormatOutcome outcome = formatter.format_block("sdb", {1, "gpt", "exFAT", "DATA", {}});
    EXPECT_EQ(outcome.format_output.find("read-only"), std::string::npos) << outcome.format_output;
    EXPECT_FALSE(runner->commands.empty());
}

} // namespace
