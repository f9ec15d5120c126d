#include "platform/linux/process_runner.h"

#include "platform/linux/linux_errors.h"
#include "platform/stop.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace platform::linux_backend {
namespace {

constexpr std::size_t kMaxCapture = 1 << 20; // per stream; the rest is dropped
constexpr int kPollSliceMs = 50;
constexpr int kExitPollMs = 2;

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { posix_spawnattr_init(&attr_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

std::string errno_text(const std::string& what, int err) {
    return what + ": " + errno_failure_text(err);
}

// Tools are taken from the system's own folders only: a PATH or working directory that someone
// else controls must not decide which program partitions a disk as root.
constexpr const char* kSystemProgramDirs[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
constexpr const char* kChildPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return name.front() == '/' ? name : std::string();
    for (const char* dir : kSystemProgramDirs) {
        const std::string candidate = std::string(dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Standard input as an anonymous file: the child reads it at its own pace, and a child that
// never reads it cannot block us or raise SIGPIPE.
int make_input(const std::string& text, std::string* error) {
    if (text.empty()) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            *error = errno_text("/dev/null", errno);
        return fd;
    }
    const int fd = ::memfd_create("kvl-stdin", MFD_CLOEXEC);
    if (fd < 0) {
        *error = errno_text("memfd_create", errno);
        return -1;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = errno_text("writing standard input", errno);
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

// Reads what is available; returns false at end of file or on error.
bool drain(int fd, std::string* out) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            const std::size_t room = kMaxCapture > out->size() ? kMaxCapture - out->size() : 0;
            out->append(buf, std::min(room, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && errno == EAGAIN;
    }
}

// A minimal environment: the C locale, so output reads the same everywhere, and the system's
// own program folders for whatever the tools start themselves. Nothing else of the caller's
// environment (LD_PRELOAD, a user's PATH, ...) reaches a tool.
std::vector<std::string> child_environment() {
    return {"LC_ALL=C", kChildPath};
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

class PosixProcessRunner final : public ProcessRunner {
public:
    ProcessResult run(const ProcessRequest& request) override {
        ProcessResult result;
        if (request.argv.empty() || request.argv[0].empty()) {
            result.error = "no program given";
            return result;
        }
        const std::string program = find_program(request.argv[0]);
        if (program.empty()) {
            result.error = request.argv[0] + ": program not found";
            return result;
        }

        Fd input(make_input(request.standard_input, &result.error));
        if (input.get() < 0)
            return result;
        int out_pipe[2];
        int err_pipe[2];
        if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
            result.error = errno_text("pipe", errno);
            return result;
        }
        Fd out_read(out_pipe[0]);
        Fd out_write(out_pipe[1]);
        if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
            result.error = errno_text("pipe", errno);
            return result;
        }
        Fd err_read(err_pipe[0]);
        Fd err_write(err_pipe[1]);

        SpawnActions actions;
        posix_spawn_file_actions_adddup2(actions.get(), input.get(), 0);
        posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), 1);
        posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // Descriptors other code opened without close-on-exec stay out of the child.
        posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
#endif
        SpawnAttributes attributes;
        sigset_t none;
        sigset_t defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(attributes.get(), &none);
        posix_spawnattr_setsigdefault(attributes.get(), &defaults);
        // Its own process group, so a time-out ends whatever it started too.
        posix_spawnattr_setpgroup(attributes.get(), 0);
        posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                       POSIX_SPAWN_SETSIGDEF);

        std::vector<std::string> args = request.argv;
        std::vector<std::string> env = child_environment();
        std::vector<char*> c_args = c_strings(args);
        std::vector<char*> c_env = c_strings(env);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(),
                                     c_args.data(), c_env.data());
        if (rc != 0) {
            result.error = errno_text(program, rc);
            return result;
        }
        result.started = true;
        out_write.reset();
        err_write.reset();
        input.reset();
        ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
        ::fcntl(err_read.get(), F_SETFL, O_NONBLOCK);

        wait_for(pid, request.timeout, request.outlasts_stop, out_read, err_read, &result);
        return result;
    }

private:
    static void wait_for(pid_t pid, std::chrono::milliseconds timeout, bool outlasts_stop, Fd& out,
                         Fd& err, ProcessResult* result) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point deadline = Clock::now() + timeout;
        int status = 0;
        for (;;) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid)
                break;
            if (!outlasts_stop && platform::stop_requested()) {
                // The tool is stopped with us: nothing it started keeps running after we end.
                ::kill(-pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                result->stopped = true;
                break;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                ::kill(-pid, SIGKILL);
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                result->timed_out = true;
                break;
            }
            pollfd fds[2];
            nfds_t count = 0;
            if (out.get() >= 0)
                fds[count++] = {out.get(), POLLIN, 0};
            if (err.get() >= 0)
                fds[count++] = {err.get(), POLLIN, 0};
            // With both pipes closed only the exit is left to wait for: look again soon.
            const auto slice = static_cast<int>(
                std::min<long long>(left.count(), count > 0 ? kPollSliceMs : kExitPollMs));
            ::poll(count > 0 ? fds : nullptr, count, slice);
            if (out.get() >= 0 && !drain(out.get(), &result->standard_output))
                out.reset();
            if (err.get() >= 0 && !drain(err.get(), &result->standard_error))
                err.reset();
        }
        // What the program wrote before it ended; a daemon it left behind may keep the pipes
        // open, so take what is there rather than wait for their end.
        if (out.get() >= 0)
            drain(out.get(), &result->standard_output);
        if (err.get() >= 0)
            drain(err.get(), &result->standard_error);
        if (WIFEXITED(status))
            result->exit_code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result->signal = WTERMSIG(status);
    }
};

} // namespace

std::string ProcessResult::describe() const {
    if (!started)
        return "not started: " + error;
    if (timed_out)
        return "timed out and was killed";
    if (stopped)
        return "stopped and was killed";
    if (signal != 0)
        return "killed by signal " + std::to_string(signal);
    return "exit status " + std::to_string(exit_code);
}

std::shared_ptr<ProcessRunner> make_process_runner() {
    return std::make_shared<PosixProcessRunner>();
}

} // namespace platform::linux_backend
