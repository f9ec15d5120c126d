#pragma once
// A loaded trace and the matching of requests against it. All members are guarded by one lock.

#include "platform/device_io.h"
#include "platform/device_notifier.h"
#include "platform/replay/replay.h"
#include "trace_json.h"

#include <deque>
#include <istream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::replay {

struct RecordedRequest {
    std::size_t line = 0; // in the trace, for messages
    std::vector<std::uint8_t> cdb;
    std::uint8_t direction = 0;
    std::uint32_t length = 0;
    std::vector<std::uint8_t> data_out;
    std::vector<std::uint8_t> data_in;
    PassThroughResult result;
    std::vector<DeviceNotice> notices_after; // recorded after this request
};

class TraceSession final : public ReplaySession {
public:
    // Reads the trace; false with `error` set when it is not one.
    bool load(const std::string& path, std::string* error);
    // The same for trace text already open; `path` names it in messages.
    bool read(std::istream& in, const std::string& path, std::string* error);

    std::string mismatch() const override;
    std::size_t unserved_requests() const override;

    // Each returns nullopt after recording the mismatch when the request is not in the trace.
    std::optional<std::uint32_t> next_open(const std::string& path);
    std::optional<AdapterProperties> adapter(const std::string& path, std::uint32_t* error);
    // Serves one request: fills data in, returns the outcome and the notices that follow it.
    PassThroughResult serve(const std::string& path, const PassThroughRequest& req,
                            std::vector<DeviceNotice>* notices);
    std::string error_text(std::uint32_t code);
    // The recorded answer to a query (repeating the last one), or nullopt.
    std::optional<json> answer(const std::string& key, const std::string& what);
    // Notices recorded before the first request.
    std::vector<DeviceNotice> take_initial_notices();
    void fail(const std::string& what);

private:
    template <typename T>
    static std::optional<T> next_repeating(std::map<std::string, std::deque<T>>& table,
                                           const std::string& key);

    mutable std::mutex mutex_;
    std::string path_;
    std::string mismatch_;
    std::map<std::string, std::deque<RecordedRequest>> requests_;
    std::map<std::string, std::deque<std::uint32_t>> opens_;
    std::map<std::string, std::deque<json>> adapters_;
    std::map<std::string, std::deque<json>> answers_;
    std::map<std::uint32_t, std::string> texts_;
    std::vector<DeviceNotice> initial_notices_;
};

// The key under which a query's answers are kept: its kind and its arguments.
std::string query_key(const std::string& kind, const json& args);

} // namespace platform::replay
