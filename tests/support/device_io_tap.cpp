/*
 * Forwards every device I/O call to the wrapped service unchanged; each pass-through request is
 * first recorded as a TappedCommand decoded from its CDB. mutex_ guards the record list, so tests
 * can read or clear it while requests run.
 */
#include "device_io_tap.h"

namespace testing_support {

DeviceIoTap::DeviceIoTap(std::shared_ptr<platform::DeviceIo> inner) : inner_(std::move(inner)) {}

std::vector<TappedCommand> DeviceIoTap::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

// Filters a locked snapshot, so the lock is not held while comparing.
std::vector<TappedCommand> DeviceIoTap::commands(std::uint8_t opcode, std::uint8_t command) const {
    std::vector<TappedCommand> out;
    for (const TappedCommand& c : commands())
        if (c.opcode == opcode && c.command == command)
            out.push_back(c);
    return out;
}

void DeviceIoTap::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.clear();
}

std::uint32_t DeviceIoTap::open(const std::string& path, platform::os_handle* handle) {
    return inner_->open(path, handle);
}

bool DeviceIoTap::close(platform::os_handle handle) {
    return inner_->close(handle);
}

std::uint32_t DeviceIoTap::query_adapter(platform::os_handle handle,
                                         platform::AdapterProperties* props) {
    return inner_->query_adapter(handle, props);
}

platform::PassThroughResult DeviceIoTap::pass_through(platform::os_handle handle,
                                                      const platform::PassThroughRequest& req) {
    TappedCommand c;
    c.opcode = req.cdb[0];
    c.command = req.cdb[4];
    c.sub_command = req.cdb[5];
    // Builds the address little-endian: bytes 8..11 of 01 02 00 00 give 0x0201.
    for (int i = 3; i >= 0; --i)
        c.address = c.address << 8 | req.cdb[8 + i];
    c.length = req.length;
    // Only a direction-0 request with a buffer and a nonzero length gets its payload copied.
    if (req.direction == 0 && req.data && req.length > 0) {
        const auto* p = static_cast<const std::uint8_t*>(req.data);
        c.data_out.assign(p, p + req.length);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(std::move(c));
    }
    return inner_->pass_through(handle, req);
}

std::string DeviceIoTap::error_text(std::uint32_t code) {
    return inner_->error_text(code);
}

void DeviceIoTap::debug_output(const std::string& line) {
    inner_->debug_output(line);
}

} // namespace testing_support
