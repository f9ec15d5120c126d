/*
 * Wraps another DeviceIo and forwards every call to it unchanged. Along the way, pass_through
 * keeps one TappedRequest per request: a copy of the CDB and lengths, the device path looked up
 * from the handle map that open and close maintain, the data-out payload when enabled, and the
 * result. All recorded state sits behind one mutex, which is released while the wrapped backend
 * works, so requests_ lists requests in the order their calls returned. CPU time measured around
 * each forwarded call adds up until clear().
 */
#include "recording_device_io.h"

#include <cstring>
#include <ctime>

namespace testing_support {

std::uint32_t TappedRequest::address() const {
    // Little-endian over CDB bytes 8 to 11: bytes 00 40 00 8C give 0x8C004000.
    return static_cast<std::uint32_t>(cdb[8]) | static_cast<std::uint32_t>(cdb[9]) << 8 |
           static_cast<std::uint32_t>(cdb[10]) << 16 | static_cast<std::uint32_t>(cdb[11]) << 24;
}

RecordingDeviceIo::RecordingDeviceIo(std::shared_ptr<platform::DeviceIo> inner)
    : inner_(std::move(inner)) {}

void RecordingDeviceIo::set_record_payloads(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    record_payloads_ = on;
}

std::vector<TappedRequest> RecordingDeviceIo::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::size_t RecordingDeviceIo::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

void RecordingDeviceIo::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
    backend_cpu_ = std::chrono::microseconds{0};
}

std::chrono::microseconds RecordingDeviceIo::backend_cpu_time() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return backend_cpu_;
}

std::vector<TappedRequest> RecordingDeviceIo::vendor(std::uint8_t op, std::uint8_t cmd) const {
    std::vector<TappedRequest> out;
    // Filters a snapshot copied under the lock, so the filtering itself runs unlocked.
    for (const TappedRequest& r : requests())
        if (r.is_vendor(op, cmd))
            out.push_back(r);
    return out;
}

std::uint32_t RecordingDeviceIo::open(const std::string& path, platform::os_handle* handle) {
    const std::uint32_t rc = inner_->open(path, handle);
    // Only a successful open is mapped; a failed one leaves no path for its handle.
    if (rc == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        paths_[*handle] = path;
    }
    return rc;
}

bool RecordingDeviceIo::close(platform::os_handle handle) {
    {
        // The path is forgotten before the wrapped close runs, whatever that close returns.
        std::lock_guard<std::mutex> lock(mutex_);
        paths_.erase(handle);
    }
    return inner_->close(handle);
}

std::uint32_t RecordingDeviceIo::query_adapter(platform::os_handle handle,
                                               platform::AdapterProperties* props) {
    return inner_->query_adapter(handle, props);
}

platform::PassThroughResult
RecordingDeviceIo::pass_through(platform::os_handle handle,
                                const platform::PassThroughRequest& req) {
    TappedRequest t;
    std::memcpy(t.cdb, req.cdb, sizeof t.cdb);
    t.cdb_length = req.cdb_length;
    t.direction = req.direction;
    t.length = req.length;
    bool keep_payload = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        keep_payload = record_payloads_;
        const auto path = paths_.find(handle);
        if (path != paths_.end())
            t.path = path->second;
    }
    // Copied before forwarding, so the record holds the bytes as sent; direction 0 is the one
    // taken as data out.
    if (keep_payload && req.direction == 0 && req.length > 0 && req.data) {
        const auto* p = static_cast<const std::uint8_t*>(req.data);
        t.data_out.assign(p, p + req.length);
    }
    // std::clock counts the whole process's CPU time, so other threads' work during the call is
    // included; 2500 ticks at 1000000 per second add 2500 µs.
    const std::clock_t start = std::clock();
    t.result = inner_->pass_through(handle, req);
    const std::clock_t end = std::clock();
    std::lock_guard<std::mutex> lock(mutex_);
    backend_cpu_ += std::chrono::microseconds(
        static_cast<long long>(static_cast<double>(end - start) * 1000000.0 / CLOCKS_PER_SEC));
    requests_.push_back(std::move(t));
    return requests_.back().result;
}

std::string RecordingDeviceIo::error_text(std::uint32_t code) {
    return inner_->error_text(code);
}

void RecordingDeviceIo::debug_output(const std::string& line) {
    inner_->debug_output(line);
}

} // namespace testing_support
