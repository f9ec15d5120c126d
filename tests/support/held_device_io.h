#pragma once
// A device I/O double for tests of concurrent device work: it holds chosen requests of chosen
// drives until the test lets them go, so a test can prove that work on different drives runs at
// the same time (a second drive is reached while the first one is held) and can change the bus
// or a shared record while that work is in the middle of its commands. It also counts the
// handles still open.

#include "forwarding_device_io.h"

#include "osk_cmd.h"
#include "platform/services.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Which requests are held.
using RequestMatch = std::function<bool(const platform::PassThroughRequest&)>;

inline RequestMatch inquiry_request() {
    return [](const platform::PassThroughRequest& req) { return req.cdb[0] == 0x12; };
}

// A vendor register access of 4 bytes at the register `offset` of the register block.
inline RequestMatch register_access(std::uint8_t opcode, std::uint8_t command,
                                    std::uint32_t offset) {
    return [opcode, command, offset](const platform::PassThroughRequest& req) {
        const std::uint32_t address = req.cdb[8] | req.cdb[9] << 8 | req.cdb[10] << 16 |
                                      static_cast<std::uint32_t>(req.cdb[11]) << 24;
        return req.cdb[0] == opcode && req.cdb[4] == command && (address & 0xFFFF) == offset &&
               req.length == 4;
    };
}
inline RequestMatch register_read(std::uint32_t offset) {
    return register_access(OSK_OP_READ, OSK_CMD_READ_REGISTER, offset);
}
inline RequestMatch track_id_read() {
    return register_read(REG_TRACK_ID);
}
inline RequestMatch track_id_write() {
    return register_access(OSK_OP_WRITE, OSK_CMD_WRITE_REGISTER, REG_TRACK_ID);
}

class HeldDeviceIo : public ForwardingDeviceIo {
public:
    using ForwardingDeviceIo::ForwardingDeviceIo;

    // From now on, the first request on `path` that `match` accepts waits for release(path).
    void hold(const std::string& path, RequestMatch match) {
        std::lock_guard<std::mutex> lock(mutex_);
        rules_[path] = Rule{std::move(match), false, false};
    }
    // Lets the held request of `path` go (or lets the next one pass at once).
    void release(const std::string& path) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            rules_[path].released = true;
        }
        changed_.notify_all();
    }
    // Waits until a request of `path` is being held (or has been); false after `timeout`. Only
    // for checks that run without the calling thread's event loop.
    bool wait_held(const std::string& path,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return rules_[path].holding; });
    }
    // Whether a request of `path` is being held or has been.
    bool is_held(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        return rules_[path].holding;
    }
    // Requests on `path` that `match` accepts and that the device has answered.
    int answered(const std::string& path, const RequestMatch& match) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& [at, req] : answered_)
            n += at == path && match(req) ? 1 : 0;
        return n;
    }
    // Handles opened and not closed yet.
    int open_handles() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(paths_.size());
    }

    std::uint32_t open(const std::string& path, platform::os_handle* handle) override {
        const std::uint32_t rc = ForwardingDeviceIo::open(path, handle);
        if (rc == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            paths_[*handle] = path;
        }
        return rc;
    }
    bool close(platform::os_handle handle) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            paths_.erase(handle);
        }
        return ForwardingDeviceIo::close(handle);
    }
    platform::PassThroughResult pass_through(platform::os_handle handle,
                                             const platform::PassThroughRequest& req) override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            const auto path = paths_.find(handle);
            const auto rule = path == paths_.end() ? rules_.end() : rules_.find(path->second);
            if (rule != rules_.end() && !rule->second.released && !rule->second.holding &&
                rule->second.match(req)) {
                rule->second.holding = true;
                changed_.notify_all();
                // Bounded, so a broken test fails instead of hanging.
                changed_.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return rule->second.released; });
            }
        }
        const platform::PassThroughResult result = ForwardingDeviceIo::pass_through(handle, req);
        std::lock_guard<std::mutex> lock(mutex_);
        if (const auto path = paths_.find(handle); path != paths_.end()) {
            platform::PassThroughRequest copy = req;
            copy.data = nullptr; // the caller's buffer is not ours to keep
            answered_.emplace_back(path->second, copy);
        }
        return result;
    }

private:
    struct Rule {
        RequestMatch match;
        bool holding = false;
        bool released = false;
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Rule> rules_;
    std::map<platform::os_handle, std::string> paths_;
    std::vector<std::pair<std::string, platform::PassThroughRequest>> answered_;
};

// Puts a HeldDeviceIo in front of the services' device I/O and gives it back.
inline std::shared_ptr<HeldDeviceIo> hold_device_io(platform::Services& services) {
    auto held = std::make_shared<HeldDeviceIo>(services.device_io);
    services.device_io = held;
    return held;
}

} // namespace testing_support
