#pragma once
// A tap between the library and a real device I/O backend (the virtual bridge): every request
// is forwarded unchanged and recorded, so tests can see which commands went out and in what
// order. It answers nothing itself.

#include "platform/device_io.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

struct TappedRequest {
    std::uint8_t cdb[16] = {};
    std::uint8_t cdb_length = 0;
    std::uint8_t direction = 0;
    std::uint32_t length = 0;
    std::vector<std::uint8_t> data_out; // the payload of a data-out request
    std::string path;                   // the device path the handle was opened on
    platform::PassThroughResult result;

    // Fields of a vendor CDB.
    std::uint8_t opcode() const { return cdb[0]; }
    std::uint8_t command() const { return cdb[4]; }
    std::uint8_t sub_command() const { return cdb[5]; }
    std::uint32_t address() const;
    bool is_vendor(std::uint8_t op, std::uint8_t cmd) const {
        return cdb_length == 16 && cdb[0] == op && cdb[4] == cmd;
    }
};

class RecordingDeviceIo : public platform::DeviceIo {
public:
    explicit RecordingDeviceIo(std::shared_ptr<platform::DeviceIo> inner);

    // Keep payloads of data-out requests (off for long benchmarks).
    void set_record_payloads(bool on);
    std::vector<TappedRequest> requests() const;
    std::size_t count() const;
    void clear();
    // Process CPU time spent inside the wrapped backend's pass_through since construction or
    // the last clear(), so that a benchmark can tell the library's share from the device's.
    std::chrono::microseconds backend_cpu_time() const;
    // Requests of a vendor operation code and command byte, in order.
    std::vector<TappedRequest> vendor(std::uint8_t op, std::uint8_t cmd) const;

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
    std::vector<TappedRequest> requests_;
    std::map<platform::os_handle, std::string> paths_; // open handles
    bool record_payloads_ = true;
    std::chrono::microseconds backend_cpu_{0};
};

} // namespace testing_support
