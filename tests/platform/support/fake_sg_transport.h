#pragma once
// An SG_IO stand-in for the Linux device I/O tests: answers from a script of kernel outcomes and
// records which node each command reached.

#include "platform/linux/sg_transport.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace platform_tests {

struct ScriptedSgOutcome {
    platform::linux_backend::SgOutcome outcome;
    std::vector<std::uint8_t> sense;   // written to the command's sense area
    std::vector<std::uint8_t> data_in; // written to the buffer for data-in commands
};

struct SeenSgCommand {
    std::string node; // file name of the node the descriptor refers to ("sg1")
    std::vector<std::uint8_t> cdb;
    std::uint8_t direction = 0;
    std::uint32_t length = 0;
    std::uint32_t timeout_ms = 0;
};

class FakeSgTransport : public platform::linux_backend::SgTransport {
public:
    std::deque<ScriptedSgOutcome> outcomes; // empty: every command completes with GOOD
    std::vector<SeenSgCommand> seen;

    platform::linux_backend::SgOutcome
    execute(int fd, const platform::linux_backend::SgCommand& command) override;

private:
    std::mutex mutex_;
};

// Path of the fixture trees.
std::string fixture(const std::string& relative);

} // namespace platform_tests
