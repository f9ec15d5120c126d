#pragma once
// A process runner for tests that must not start tools: answers from a table keyed by the
// command line, and records every request. A stop request kills what the real runner kills.

#include "platform/linux/process_runner.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform_tests {

class FakeProcessRunner : public platform::linux_backend::ProcessRunner {
public:
    // Command line (arguments joined by blanks) -> result; anything else fails to start.
    std::map<std::string, platform::linux_backend::ProcessResult> answers;
    std::vector<std::string> commands;
    // Called with each command line before it is answered (outside the runner's lock), so a
    // test can change the system under a tool.
    std::function<void(const std::string&)> before_answer;

    platform::linux_backend::ProcessResult
    run(const platform::linux_backend::ProcessRequest& request) override;

    static platform::linux_backend::ProcessResult output(const std::string& standard_output,
                                                         int exit_code = 0);

private:
    std::mutex mutex_;
};

} // namespace platform_tests
