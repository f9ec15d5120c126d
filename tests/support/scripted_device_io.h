#pragma once
// A device I/O double for the transport's own tests: it answers each request from a script of
// outcomes and records what it was asked. Device behaviour lives in the virtual bridge, not here.

#include "platform/device_io.h"
#include "platform/services.h"

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace testing_support {

struct RecordedRequest {
    platform::PassThroughRequest request;
    std::vector<std::uint8_t> data_seen; // the buffer's content when the request arrived
};

class ScriptedDeviceIo : public platform::DeviceIo {
public:
    platform::AdapterProperties adapter;
    std::uint32_t adapter_error = 0;
    int adapter_queries = 0;
    std::deque<platform::PassThroughResult> outcomes; // empty: every request succeeds
    std::vector<std::uint8_t> data_in;                // written into the buffer on direction in
    std::vector<RecordedRequest> requests;
    std::vector<std::string> debug_lines;

    std::uint32_t open(const std::string& path, platform::os_handle* handle) override;
    bool close(platform::os_handle handle) override;
    std::uint32_t query_adapter(platform::os_handle, platform::AdapterProperties* props) override;
    platform::PassThroughResult pass_through(platform::os_handle,
                                             const platform::PassThroughRequest& req) override;
    std::string error_text(std::uint32_t code) override;
    void debug_output(const std::string& line) override;

private:
    std::mutex mutex_;
};

// Services with `io` as the only backend service; the rest are the stand-ins.
platform::Services only_device_io(std::shared_ptr<platform::DeviceIo> io);

platform::PassThroughResult system_failure(std::uint32_t error);
platform::PassThroughResult scsi_status(std::uint8_t status, std::uint8_t sense_key = 0);

} // namespace testing_support
