/*
 * Loads a line-per-record JSON trace into per-path queues and answer tables, then serves a
 * replayed program's opens, adapter properties, pass-through requests and other queries from them,
 * with one lock guarding all of it. read checks each record as it parses it and refuses the whole
 * trace with its path and line at the first bad one, so the serving side can convert stored values
 * without further checks. Pass-through requests are consumed in recorded order per device path and
 * must match the recording exactly, while opens, adapters and answers repeat their last entry.
 * fail stores the first mismatch; after it, serve and next_open serve nothing more, and error_text
 * reports it.
 */
#include "replay_session.h"

#include "hub_topology.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace platform::replay {
namespace {

// Returns empty when the key is absent, so optional byte fields such as sense read as no bytes; a
// present value that from_hex rejects fails the whole line.
std::vector<std::uint8_t> hex_field(const json& line, const char* key) {
    std::vector<std::uint8_t> bytes;
    if (line.contains(key) && !from_hex(line.at(key).get<std::string>(), &bytes))
        throw std::runtime_error(std::string("\"") + key + "\" is not hex");
    return bytes;
}

// A whole number within [low, high]; anything else is a damaged trace.
long long checked(const json& j, const char* what, long long low, long long high) {
    if (!j.is_number_integer())
        throw std::runtime_error(std::string(what) + " is not a whole number");
    // An unsigned value above high is refused before get<long long>, which could not hold one
    // above the largest long long, such as 18446744073709551615.
    if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(high))
        throw std::runtime_error(std::string(what) + " " + j.dump() + " is out of range");
    const long long value = j.get<long long>();
    if (value < low || value > high)
        throw std::runtime_error(std::string(what) + " " + j.dump() + " is out of range");
    return value;
}

// Any kind but the two named is refused rather than defaulted, and the class must fit one byte.
DeviceNotice notice_from(const json& line) {
    DeviceNotice n;
    const std::string kind = line.at("kind").get<std::string>();
    if (kind != "arrival" && kind != "removal")
        throw std::runtime_error("a notice of kind \"" + kind + "\"");
    n.kind = kind == "removal" ? NoticeKind::Removal : NoticeKind::Arrival;
    n.device_class = static_cast<std::uint32_t>(checked(line.at("class"), "a class", 0, 0xFF));
    n.interface_path = line.at("interface_path").get<std::string>();
    return n;
}

} // namespace

// Compact dump, so a query asked in replay must dump to the same text to find its answer: kind
// usb.child_hub with args ["a"] gives the key usb.child_hub ["a"].
std::string query_key(const std::string& kind, const json& args) {
    return kind + " " + dump_line(args);
}

bool TraceSession::load(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read the trace " + path + ": " + std::strerror(errno);
        return false;
    }
    return read(in, path, error);
}

// path_ is set first so that mismatch messages later name this trace.
bool TraceSession::read(std::istream& in, const std::string& path, std::string* error) {
    path_ = path;
    std::string text;
    std::size_t line_number = 0;
    // The first non-blank line must be the session header; no other record is accepted before it.
    bool header = false;
    // Points at the latest queued request of any path, so a notice record is attached to whichever
    // request preceded it in the trace.
    RecordedRequest* last = nullptr;
    // Collects each recorded child_hub answer so the hub tree can be judged once the whole trace
    // is read.
    HubTopology hubs;
    while (std::getline(in, text)) {
        ++line_number;
        // Blank lines, a trailing one included, are skipped but still counted, so messages give
        // the true line.
        if (text.empty())
            continue;
        try {
            // Parse errors and missing-key or wrong-type errors from nlohmann, and the
            // runtime_errors below, are all caught once and reported as path:line: reason.
            const json line = json::parse(text);
            const std::string type = line.at("t").get<std::string>();
            if (!header) {
                // Compared as a JSON number: converting a huge or fractional one first would
                // not be defined.
                if (type != "session" || line.at("format") != kTraceFormat)
                    throw std::runtime_error("not a trace of format " +
                                             std::to_string(kTraceFormat));
                header = true;
                continue;
            }
            // Each open result is queued per path; once the others are used, the last one repeats.
            if (type == "open") {
                opens_[line.at("path").get<std::string>()].push_back(static_cast<std::uint32_t>(
                    checked(line.at("error"), "an open error", 0, 0xFFFFFFFFll)));
            } else if (type == "close") {
                // Closing is answered without the recording.
            } else if (type == "adapter") {
                // Only checked here; the whole line is stored, so adapter() can read these numbers
                // later with a plain get that is then exact.
                checked(line.at("alignment_mask"), "an alignment mask", 0, 0xFFFFFFFFll);
                checked(line.at("srb_type"), "an SRB type", 0, 0xFF);
                checked(line.at("error"), "an adapter error", 0, 0xFFFFFFFFll);
                if (line.contains("max_transfer_bytes"))
                    checked(line.at("max_transfer_bytes"), "a transfer limit", 0, 0xFFFFFFFFll);
                adapters_[line.at("path").get<std::string>()].push_back(line);
            } else if (type == "scsi") {
                RecordedRequest r;
                r.line = line_number;
                r.cdb = hex_field(line, "cdb");
                r.direction =
                    static_cast<std::uint8_t>(checked(line.at("direction"), "a direction", 0, 1));
                // checked_length caps the length at 64 MiB.
                r.length = checked_length(line.at("length"));
                r.data_out = hex_field(line, "data_out");
                r.data_in = hex_field(line, "data_in");
                // A CDB must be 1 to 16 bytes, the most serve ever describes.
                if (r.cdb.empty() || r.cdb.size() > 16)
                    throw std::runtime_error("a CDB of " + std::to_string(r.cdb.size()) + " bytes");
                // Recorded data may be shorter than the transfer but never longer.
                if (r.data_in.size() > r.length || r.data_out.size() > r.length)
                    throw std::runtime_error("more data than the transfer length");
                r.result.system_error = static_cast<std::uint32_t>(
                    checked(line.at("system_error"), "a system error", 0, 0xFFFFFFFFll));
                r.result.scsi_status =
                    static_cast<std::uint8_t>(checked(line.at("status"), "a status", 0, 0xFF));
                const std::vector<std::uint8_t> sense = hex_field(line, "sense");
                // A record without sense bytes leaves them zero.
                std::copy_n(sense.begin(), std::min(sense.size(), kSenseLength), r.result.sense);
                auto& queue = requests_[line.at("path").get<std::string>()];
                queue.push_back(std::move(r));
                last = &queue.back(); // a deque keeps its elements in place as it grows
            } else if (type == "error_text") {
                // A later text for the same code replaces an earlier one.
                texts_[static_cast<std::uint32_t>(
                    checked(line.at("code"), "an error code", 0, 0xFFFFFFFFll))] =
                    line.at("text").get<std::string>();
            } else if (type == "usb") {
                const std::string op = line.at("op").get<std::string>();
                if (!line.at("args").is_array())
                    throw std::runtime_error("the arguments are not a list");
                validate_usb_answer(op, line.at("result"));
                const json& args = line.at("args");
                // Only a string answer to a query whose first argument is a string adds an edge to
                // the hub tree; a null answer adds nothing.
                if (op == "child_hub" && line.at("result").is_string() && !args.empty() &&
                    args.at(0).is_string())
                    hubs.add_child(args.at(0).get<std::string>(),
                                   line.at("result").get<std::string>());
                answers_[query_key("usb." + op, line.at("args"))].push_back(line.at("result"));
            } else if (type == "volumes") {
                validate_volumes(line.at("result"));
                answers_[query_key("volumes", {line.at("device_type"), line.at("device_number")})]
                    .push_back(line.at("result"));
            } else if (type == "random") {
                validate_random(line);
                // The whole line, with ok and bytes or error, is kept as the answer, keyed only by
                // the requested length, as in random [16].
                answers_[query_key("random", json::array({line.at("length")}))].push_back(line);
            } else if (type == "format") {
                // Both halves are parsed only so that a damaged record is refused; the results are
                // discarded.
                format_request_from(line.at("request"));
                format_outcome_from(line.at("result"));
                answers_[query_key("format", line.at("request"))].push_back(line.at("result"));
            } else if (type == "notice") {
                // A notice before any SCSI record goes to the initial list; a later one is handed
                // out when its preceding request is served.
                if (last != nullptr)
                    last->notices_after.push_back(notice_from(line));
                else
                    initial_notices_.push_back(notice_from(line));
            } else {
                throw std::runtime_error("unknown record \"" + type + "\"");
            }
        } catch (const std::exception& e) {
            *error = path + ":" + std::to_string(line_number) + ": " + e.what();
            return false;
        }
    }
    // Ending without a header means the file held no non-blank line, since any other record before
    // it throws.
    if (!header) {
        *error = path + ": empty, not a trace";
        return false;
    }
    // Judged after the loop because the tree is complete only once every child_hub answer is in;
    // such a problem has no line number.
    if (const auto problem = hubs.problem()) {
        *error = path + ": " + *problem;
        return false;
    }
    return true;
}

std::string TraceSession::mismatch() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mismatch_;
}

// serve alone removes requests, and only when it answers one, so this counts what replay never
// reached, including a request it refused.
std::size_t TraceSession::unserved_requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& entry : requests_)
        n += entry.second.size();
    return n;
}

// Only the first mismatch is kept, so failures that follow from it do not replace its message.
// Takes the lock itself, so callers must not hold it.
void TraceSession::fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (mismatch_.empty())
        mismatch_ = "Replay of " + path_ + " stopped: " + what;
}

// The caller must hold mutex_. The front entry is removed only while another stays behind, so the
// last repeats forever: a queue of 0 and 5 yields 0, then 5, 5, 5. A missing key gives nullopt.
template <typename T>
std::optional<T> TraceSession::next_repeating(std::map<std::string, std::deque<T>>& table,
                                              const std::string& key) {
    const auto it = table.find(key);
    if (it == table.end() || it->second.empty())
        return std::nullopt;
    T value = it->second.front();
    if (it->second.size() > 1)
        it->second.pop_front();
    return value;
}

// After a recorded mismatch this returns nullopt without a new message. fail is called outside the
// lock scope because mutex_ is not recursive.
std::optional<std::uint32_t> TraceSession::next_open(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!mismatch_.empty())
            return std::nullopt;
        if (auto err = next_repeating(opens_, path))
            return err;
    }
    fail("the recording never opened " + path + ".");
    return std::nullopt;
}

// Does not check for an earlier mismatch. read range-checked the stored numbers, so these
// conversions are exact; a trace without max_transfer_bytes gives 0.
std::optional<AdapterProperties> TraceSession::adapter(const std::string& path,
                                                       std::uint32_t* error) {
    std::optional<json> line;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        line = next_repeating(adapters_, path);
    }
    if (!line) {
        fail("the recording has no adapter properties of " + path + ".");
        return std::nullopt;
    }
    AdapterProperties props;
    props.alignment_mask = line->at("alignment_mask").get<std::uint32_t>();
    props.srb_type = line->at("srb_type").get<std::uint8_t>();
    props.max_transfer_bytes = line->value("max_transfer_bytes", 0u);
    *error = line->at("error").get<std::uint32_t>();
    return props;
}

PassThroughResult TraceSession::serve(const std::string& path, const PassThroughRequest& req,
                                      std::vector<DeviceNotice>* notices) {
    // Every request that cannot be served returns kReplayMismatch, which error_text turns into the
    // stored message.
    PassThroughResult mismatched;
    mismatched.system_error = kReplayMismatch;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!mismatch_.empty())
        return mismatched;
    // At most 16 CDB bytes are described, the most a recorded CDB can have.
    const std::size_t cdb_length = std::min<std::size_t>(req.cdb_length, 16);
    // Both sides are described as text and compared as text, so CDB bytes, direction and length
    // must all be equal.
    const std::string asked = "CDB " + to_hex(req.cdb, cdb_length, ' ') + ", direction " +
                              std::to_string(req.direction) + ", " + std::to_string(req.length) +
                              " bytes";
    // operator[] adds an empty queue for an unknown path, which then fails like a used-up one.
    auto& queue = requests_[path];
    if (queue.empty()) {
        lock.unlock();
        fail(asked + " to " + path + ": the recording has no more requests to this device.");
        return mismatched;
    }
    RecordedRequest& rec = queue.front();
    const std::string recorded = "CDB " + to_hex(rec.cdb.data(), rec.cdb.size(), ' ') +
                                 ", direction " + std::to_string(rec.direction) + ", " +
                                 std::to_string(rec.length) + " bytes";
    const auto* data = static_cast<const std::uint8_t*>(req.data);
    // Only outgoing data is compared: an incoming request or one without data passes, while an
    // outgoing one needs a buffer and exactly req.length recorded bytes of the same content.
    // Direction 0, 512 bytes, with 500 recorded bytes is a mismatch.
    const bool same_data = req.direction != 0 || req.length == 0 ||
                           (data != nullptr && rec.data_out.size() == req.length &&
                            std::memcmp(rec.data_out.data(), data, req.length) == 0);
    // The unmatched request stays at the front of its queue; the lock is released before fail,
    // which takes it again.
    if (asked != recorded || !same_data) {
        const std::string what = asked + " to " + path + " does not match the recording (line " +
                                 std::to_string(rec.line) + ": " + recorded + ")" +
                                 (asked == recorded ? ": the data sent differs." : ".");
        lock.unlock();
        fail(what);
        return mismatched;
    }
    // Only the recorded bytes are copied: with 36 bytes asked and 8 recorded, the other 28 keep
    // what the caller had.
    if (req.direction == 1 && req.data != nullptr)
        std::memcpy(req.data, rec.data_in.data(),
                    std::min<std::size_t>(rec.data_in.size(), req.length));
    // Copied out before pop_front, which destroys rec.
    const PassThroughResult result = rec.result;
    *notices = rec.notices_after;
    queue.pop_front();
    return result;
}

// Other codes give their recorded text, or a sentence naming the code.
std::string TraceSession::error_text(std::uint32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (code == kReplayMismatch)
        return mismatch_.empty() ? "Replay mismatch." : mismatch_;
    const auto it = texts_.find(code);
    if (it != texts_.end())
        return it->second;
    return "System error " + std::to_string(code) + " (its text is not in the recording)";
}

// Unlike next_open, still serves after a mismatch. key must be built with query_key to match what
// read stored.
std::optional<json> TraceSession::answer(const std::string& key, const std::string& what) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto a = next_repeating(answers_, key))
            return a;
    }
    fail(what + " was never asked in the recording.");
    return std::nullopt;
}

// Swapped out, so a second call returns nothing.
std::vector<DeviceNotice> TraceSession::take_initial_notices() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<DeviceNotice> out;
    out.swap(initial_notices_);
    return out;
}

} // namespace platform::replay
