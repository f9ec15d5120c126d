#include "platform/linux/process_runner.h"

#include <gtest/gtest.h>

using namespace platform::linux_backend;

namespace {

ProcessResult run(std::vector<std::string> argv, std::string input = {},
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    ProcessRequest request;
    request.argv = std::move(argv);
    request.standard_input = std::move(input);
    request.timeout = timeout;
    return make_process_runner()->run(request);
}

} // namespace

TEST(ProcessRunner, CapturesBothStreamsAndTheExitStatus) {
    const ProcessResult r = run({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_FALSE(r.succeeded());
    EXPECT_EQ(r.standard_output, "out\n");
    EXPECT_EQ(r.standard_error, "err\n");
    EXPECT_EQ(r.describe(), "exit status 3");
}

TEST(ProcessRunner, ArgumentsStayWholeAndInputArrives) {
    // A value that a shell would split or expand reaches the program unchanged.
    const ProcessResult echo = run({"printf", "%s|", "a b", "$(reboot)", "x;y"});
    EXPECT_TRUE(echo.succeeded());
    EXPECT_EQ(echo.standard_output, "a b|$(reboot)|x;y|");

    const ProcessResult cat = run({"cat"}, "label: gpt\ntype=7\n");
    EXPECT_TRUE(cat.succeeded());
    EXPECT_EQ(cat.standard_output, "label: gpt\ntype=7\n");
}

TEST(ProcessRunner, ProgramsRunInTheCLocale) {
    const ProcessResult r = run({"sh", "-c", "echo $LC_ALL"});
    EXPECT_EQ(r.standard_output, "C\n");
}

TEST(ProcessRunner, ATimeOutKillsTheProgramAndWhatItStarted) {
    const ProcessResult r =
        run({"sh", "-c", "sleep 60 & sleep 60"}, {}, std::chrono::milliseconds(200));
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.succeeded());
    EXPECT_EQ(r.describe(), "timed out and was killed");
}

TEST(ProcessRunner, AMissingProgramIsAClearError) {
    const ProcessResult r = run({"kvl-no-such-tool"});
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.error, "kvl-no-such-tool: program not found");
    EXPECT_FALSE(run({}).started);
}
