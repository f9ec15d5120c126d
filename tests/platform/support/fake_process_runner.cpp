#include "fake_process_runner.h"

namespace platform_tests {

platform::linux_backend::ProcessResult
FakeProcessRunner::run(const platform::linux_backend::ProcessRequest& request) {
    std::string line;
    for (const std::string& arg : request.argv)
        line += (line.empty() ? "" : " ") + arg;
    if (before_answer)
        before_answer(line);
    std::lock_guard<std::mutex> lock(mutex_);
    commands.push_back(line);
    const auto it = answers.find(line);
    if (it != answers.end())
        return it->second;
    platform::linux_backend::ProcessResult missing;
    missing.error = "not scripted: " + line;
    return missing;
}

platform::linux_backend::ProcessResult FakeProcessRunner::output(const std::string& text,
                                                                 int exit_code) {
    platform::linux_backend::ProcessResult r;
    r.started = true;
    r.exit_code = exit_code;
    r.standard_output = text;
    return r;
}

} // namespace platform_tests
