#pragma once
// A device I/O service that hands every call to another one: test doubles derive from it and
// change only what they are about.

#include "platform/device_io.h"

#include <memory>
#include <string>
#include <utility>

namespace testing_support {

class ForwardingDeviceIo : public platform::DeviceIo {
public:
    explicit ForwardingDeviceIo(std::shared_ptr<platform::DeviceIo> inner)
        : inner_(std::move(inner)) {}

    std::uint32_t open(const std::string& path, platform::os_handle* handle) override {
        return inner_->open(path, handle);
    }
    bool close(platform::os_handle handle) override { return inner_->close(handle); }
    std::uint32_t query_adapter(platform::os_handle handle,
                                platform::AdapterProperties* props) override {
        return inner_->query_adapter(handle, props);
    }
    platform::PassThroughResult pass_through(platform::os_handle handle,
                                             const platform::PassThroughRequest& req) override {
        return inner_->pass_through(handle, req);
    }
    std::string error_text(std::uint32_t code) override { return inner_->error_text(code); }
    void debug_output(const std::string& line) override { inner_->debug_output(line); }

private:
    std::shared_ptr<platform::DeviceIo> inner_;
};

} // namespace testing_support
