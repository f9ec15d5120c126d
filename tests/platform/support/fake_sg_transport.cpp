/*
 * Records each SG command under one lock, naming its node from the descriptor's /proc/self/fd
 * link, then answers it from the front of the scripted queue and copies any scripted sense and
 * data-in bytes into the caller's buffers. fixture() joins a relative path onto the source tree's
 * fixture folder.
 */
#include "fake_sg_transport.h"

#include "test_paths.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace platform_tests {

platform::linux_backend::SgOutcome
FakeSgTransport::execute(int fd, const platform::linux_backend::SgCommand& command) {
    std::lock_guard<std::mutex> lock(mutex_);
    SeenSgCommand s;
    std::error_code ec;
    s.node = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec)
                 .filename()
                 .string();
    s.cdb.assign(command.cdb, command.cdb + command.cdb_length);
    s.direction = command.direction;
    s.length = command.length;
    s.timeout_ms = command.timeout_ms;
    seen.push_back(s);

    if (outcomes.empty())
        return {};
    ScriptedSgOutcome next = outcomes.front();
    outcomes.pop_front();
    // Sense copies stop at 32 bytes and data-in copies at the command's length, so a longer
    // scripted buffer is cut short.
    if (!next.sense.empty())
        std::memcpy(command.sense, next.sense.data(), std::min<std::size_t>(next.sense.size(), 32));
    if (command.direction == 1 && command.data != nullptr && !next.data_in.empty())
        std::memcpy(command.data, next.data_in.data(),
                    std::min<std::size_t>(next.data_in.size(), command.length));
    return next.outcome;
}

std::string fixture(const std::string& relative) {
    return kvl::test::source_dir() + "/tests/platform/fixtures/" + relative;
}

} // namespace platform_tests
