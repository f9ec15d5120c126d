/*
 * Answers device I/O from public fields that a test fills in and reads back. open and close give
 * fixed answers, and query_adapter returns adapter or adapter_error. pass_through records each
 * request under the mutex and returns the next queued outcome. The free helpers build the Services
 * and the results a test queues.
 */
#include "scripted_device_io.h"

#include "platform/services.h"

#include <algorithm>
#include <cstring>

namespace testing_support {

std::uint32_t ScriptedDeviceIo::open(const std::string& path, platform::os_handle* handle) {
    // Any non-empty path opens, always as handle 7.
    if (path.empty()) {
        *handle = platform::kInvalidHandle;
        return platform::error::kFileNotFound;
    }
    *handle = 7;
    return 0;
}

bool ScriptedDeviceIo::close(platform::os_handle handle) {
    return handle > 0;
}

std::uint32_t ScriptedDeviceIo::query_adapter(platform::os_handle,
                                              platform::AdapterProperties* props) {
    // Counted before the error check, so failed queries count too; props stays untouched on error.
    ++adapter_queries;
    if (adapter_error)
        return adapter_error;
    *props = adapter;
    return 0;
}

platform::PassThroughResult
ScriptedDeviceIo::pass_through(platform::os_handle, const platform::PassThroughRequest& req) {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordedRequest rec{req, {}};
    // Recorded before data_in is copied in, so a data-in request shows the buffer as the caller
    // passed it.
    if (req.data && req.length)
        rec.data_seen.assign(static_cast<std::uint8_t*>(req.data),
                             static_cast<std::uint8_t*>(req.data) + req.length);
    requests.push_back(rec);
    if (req.direction == 1 && req.data && !data_in.empty())
        std::memcpy(req.data, data_in.data(), std::min<std::size_t>(data_in.size(), req.length));
    if (outcomes.empty())
        return {};
    platform::PassThroughResult r = outcomes.front();
    outcomes.pop_front();
    return r;
}

std::string ScriptedDeviceIo::error_text(std::uint32_t code) {
    return "system error " + std::to_string(code);
}

void ScriptedDeviceIo::debug_output(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    debug_lines.push_back(line);
}

platform::Services only_device_io(std::shared_ptr<platform::DeviceIo> io) {
    platform::Services s;
    s.device_io = std::move(io);
    return s;
}

platform::PassThroughResult system_failure(std::uint32_t error) {
    platform::PassThroughResult r;
    r.system_error = error;
    return r;
}

// Fixed-format sense: response code 0x70, the sense key in byte 2, additional sense length 24 in
// byte 7.
platform::PassThroughResult scsi_status(std::uint8_t status, std::uint8_t sense_key) {
    platform::PassThroughResult r;
    r.scsi_status = status;
    r.sense[0] = 0x70;
    r.sense[2] = sense_key;
    r.sense[7] = 24;
    return r;
}

} // namespace testing_support
