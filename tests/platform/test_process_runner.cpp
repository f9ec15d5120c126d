/*
 * Runs real programs through make_process_runner to pin how a ProcessRequest is carried out. argv
 * reaches the program whole, standard input is fed in, and the result reports the exit code,
 * whether the program started, timed out or was stopped, and both output streams separately. The
 * runner also fixes the child's environment: the C locale, a PATH of system folders only, and none
 * of the caller's own variables. The stop test sets the global stop flag around each run and must
 * clear it before the next case.
 */
#include "platform/linux/process_runner.h"
#include "platform/stop.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace platform::linux_backend;

namespace {

// Builds a request with a 30-second limit by default, so only the time-out test ever reaches its
// limit.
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
    // describe() gives the operator's wording of how the program ended; for a plain non-zero exit
    // it is the status number.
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
    // The shell starts one sleep in the background and waits on another; the 200 ms limit must end
    // the run and report timed_out rather than an exit status.
    const ProcessResult r =
        run({"sh", "-c", "sleep 60 & sleep 60"}, {}, std::chrono::milliseconds(200));
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.succeeded());
    EXPECT_EQ(r.describe(), "timed out and was killed");
}

// A stop kills the job's tools at once, but never the clean-up that releases what the job
// mounted: that one ends on its own or at its own time-out.
TEST(ProcessRunner, AStopKillsEveryToolButACleanUp) {
    const struct {
        bool outlasts_stop;
        bool succeeded;
        bool stopped;
    } cases[] = {{false, false, true}, {true, true, false}};
    for (const auto& c : cases) {
        platform::request_stop();
        ProcessRequest request;
        request.argv = {"sh", "-c", "sleep 0.3; exit 0"};
        request.outlasts_stop = c.outlasts_stop;
        const ProcessResult r = make_process_runner()->run(request);
        platform::clear_stop();
        EXPECT_TRUE(r.started) << c.outlasts_stop;
        EXPECT_EQ(r.succeeded(), c.succeeded) << c.outlasts_stop << ": " << r.describe();
        EXPECT_EQ(r.stopped, c.stopped) << c.outlasts_stop;
        EXPECT_FALSE(r.timed_out) << c.outlasts_stop;
    }
}

TEST(ProcessRunner, AMissingProgramIsAClearError) {
    const ProcessResult r = run({"kvl-no-such-tool"});
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.error, "kvl-no-such-tool: program not found");
    // An empty argv names no program, so nothing starts.
    EXPECT_FALSE(run({}).started);
}

TEST(ProcessRunner, ToolsComeFromSystemFoldersWithAMinimalEnvironment) {
    // A program of the same name early in a user's PATH is never the one run.
    const std::string dir = ::testing::TempDir() + "kvl-path-trap";
    // Plants an executable sfdisk that prints "trapped" in a folder put first on PATH and adds a
    // variable to this process's environment. The child shell then prints which sfdisk it would
    // find and its whole environment.
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && printf '#!/bin/sh\\necho trapped\\n' > '" +
                           dir + "/sfdisk' && chmod +x '" + dir + "/sfdisk'")
                              .c_str()),
              0);
    const char* old_path = std::getenv("PATH");
    const std::string saved = old_path ? old_path : "";
    ::setenv("PATH", (dir + ":" + saved).c_str(), 1);
    ::setenv("KVL_SECRET_OF_THE_CALLER", "x", 1);
    const ProcessResult r = run({"sh", "-c", "command -v sfdisk; env | sort"});
    ::setenv("PATH", saved.c_str(), 1);
    ::unsetenv("KVL_SECRET_OF_THE_CALLER");
    EXPECT_EQ(r.standard_output.find("trapped"), std::string::npos);
    EXPECT_EQ(r.standard_output.find(dir), std::string::npos) << r.standard_output;
    EXPECT_EQ(r.standard_output.find("KVL_SECRET_OF_THE_CALLER"), std::string::npos);
    EXPECT_NE(r.standard_output.find("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), std::string::npos);
    // A relative program path is refused rather than looked up in the working directory.
    EXPECT_FALSE(run({"./sfdisk"}).started);
}
