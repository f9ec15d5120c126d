#pragma once
// Fails chosen requests on their way to the virtual bridge: every request with an operation
// code (and, for vendor CDBs, a command byte and an address field), which the bridge's own fault
// table cannot single out by address. Everything else passes through unchanged.

#include "forwarding_device_io.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace testing_support {

class FailingDeviceIo : public ForwardingDeviceIo {
public:
    using ForwardingDeviceIo::ForwardingDeviceIo;

    // From now on, requests with `opcode` (CDB byte 0) fail with `error`; a vendor CDB (16
    // bytes) only when it also carries `command` at byte 4 and, when given, `address` in bytes
    // 8..11.
    void fail(std::uint8_t opcode, std::uint8_t command, std::optional<std::uint32_t> address,
              std::uint32_t error = platform::error::kGenFailure) {
        std::lock_guard<std::mutex> lock(mutex_);
        rule_ = Rule{opcode, command, address, error};
    }
    void disarm() {
        std::lock_guard<std::mutex> lock(mutex_);
        rule_.reset();
    }

    platform::PassThroughResult pass_through(platform::os_handle handle,
                                             const platform::PassThroughRequest& req) override {
        if (const auto error = failure_for(req)) {
            platform::PassThroughResult failed;
            failed.system_error = *error;
            return failed;
        }
        return ForwardingDeviceIo::pass_through(handle, req);
    }

private:
    struct Rule {
        std::uint8_t opcode;
        std::uint8_t command;
        std::optional<std::uint32_t> address;
        std::uint32_t error;
    };

    std::optional<std::uint32_t> failure_for(const platform::PassThroughRequest& req) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!rule_ || req.cdb[0] != rule_->opcode)
            return std::nullopt;
        if (req.cdb_length == 16) {
            const std::uint32_t address = static_cast<std::uint32_t>(req.cdb[8]) |
                                          static_cast<std::uint32_t>(req.cdb[9]) << 8 |
                                          static_cast<std::uint32_t>(req.cdb[10]) << 16 |
                                          static_cast<std::uint32_t>(req.cdb[11]) << 24;
            if (req.cdb[4] != rule_->command || (rule_->address && *rule_->address != address))
                return std::nullopt;
        }
        return rule_->error;
    }

    std::mutex mutex_;
    std::optional<Rule> rule_;
};

} // namespace testing_support
