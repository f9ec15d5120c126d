/*
 * Stands in for the process runner with scripted answers. run joins argv with spaces, records the
 * line in commands and returns the answer stored for that exact line, or a result carrying an
 * error text if none is scripted. output builds a started result with the given standard output
 * and exit code.
 */
#include "fake_process_runner.h"

#include "platform/stop.h"

#include <csignal>

namespace platform_tests {

platform::linux_backend::ProcessResult
FakeProcessRunner::run(const platform::linux_backend::ProcessRequest& request) {
    std::string line;
    for (const std::string& arg : request.argv)
        line += (line.empty() ? "" : " ") + arg;
    // The hook runs before the mutex is taken.
    if (before_answer)
        before_answer(line);
    std::lock_guard<std::mutex> lock(mutex_);
    commands.push_back(line);
    // As the real runner: a stop kills every tool but a clean-up.
    if (platform::stop_requested() && !request.outlasts_stop) {
        platform::linux_backend::ProcessResult killed;
        killed.started = true;
        killed.stopped = true;
        killed.signal = SIGKILL;
        return killed;
    }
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
