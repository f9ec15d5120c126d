#pragma once
// Whether another process has a handler for a signal yet (Linux: its caught-signals mask in
// /proc), so a test signals a program only once the program is ready to take it.

#include <sys/types.h>

#include <fstream>
#include <string>

namespace testing_support {

inline bool process_catches(pid_t pid, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1u;
    }
    return false;
}

} // namespace testing_support
