#pragma once
// The one way the Linux backend runs external programs: an argument vector (never a shell
// string), optional standard input, a real time-out, and the captured output.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace platform::linux_backend {

struct ProcessRequest {
    std::vector<std::string> argv; // argv[0] is the program: an absolute path, or a name looked
                                   // up in /usr/sbin, /usr/bin, /sbin, /bin only (never PATH)
    std::string standard_input;    // fed whole to the program
    std::chrono::milliseconds timeout{30000};
    // A clean-up that must run when a stop was requested (unmounting what the job mounted):
    // only its own time-out ends it.
    bool outlasts_stop = false;
};

struct ProcessResult {
    bool started = false;   // false: the program could not be started; see `error`
    bool timed_out = false; // the program was killed (with its process group) at the time-out
    bool stopped = false;   // killed the same way because a stop was requested (platform/stop.h),
                            // unless the request outlasts a stop
    int exit_code = -1;     // valid when it exited on its own
    int signal = 0;         // the signal that ended it, if any
    std::string standard_output;
    std::string standard_error;
    std::string error; // why it could not be started

    bool succeeded() const {
        return started && !timed_out && !stopped && signal == 0 && exit_code == 0;
    }
    // One line for logs: "exit status 1", "killed by signal 9", "timed out after 30 s", ...
    std::string describe() const;
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    virtual ProcessResult run(const ProcessRequest& request) = 0;
};

// Runs programs for real, with a minimal environment: LC_ALL=C (so that their output reads the
// same everywhere) and PATH of the system folders above; nothing else of ours.
std::shared_ptr<ProcessRunner> make_process_runner();

} // namespace platform::linux_backend
