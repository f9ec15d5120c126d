#pragma once
// Watches the vendor commands that reach a device: wraps the installed device I/O (the virtual
// bridge's), forwards every call unchanged, and notes each pass-through request on its way.

#include "platform/device_io.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace testing_support {

struct TappedCommand {
    std::uint8_t opcode = 0;            // CDB byte 0
    std::uint8_t command = 0;           // CDB byte 4
    std::uint8_t sub_command = 0;       // CDB byte 5
    std::uint32_t address = 0;          // CDB bytes 8..11, little-endian
    std::uint32_t length = 0;           // transfer length of the request
    std::vector<std::uint8_t> data_out; // the payload of a data-out request
};

class DeviceIoTap : public platform::DeviceIo {
public:
    explicit DeviceIoTap(std::shared_ptr<platform::DeviceIo> inner);

    // Requests seen so far, oldest first.
    std::vector<TappedCommand> commands() const;
    // Those with this operation code and command byte.
    std::vector<TappedCommand> commands(std::uint8_t opcode, std::uint8_t command) const;
    void clear();

    std::uint32_t open(const std::string& path, platform::os_handle* handle) override;
    bool close(platform::os_handle handle) override;
    std::uint32_t query_adapter(platform::os_handle handle,
                                platform::AdapterProperties* props) override;
    platform::PassThroughResult pass_through(platform::os_handle handle,
                                             const platform::PassThroughRequest& req) override;
    std::string error_text(std::uint32_t code) override;
    void debug_output(const std::string& line) override;

private:
    std::shared_ptr<platform::DeviceIo> inner_;
    mutable std::mutex mutex_;
    std::vector<TappedCommand> commands_;
};

} // namespace testing_support
