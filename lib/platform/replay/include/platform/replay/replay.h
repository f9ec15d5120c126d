#pragma once
// Replay: a backend of its own that serves a recorded trace (see record.h), so a session
// captured on a real bridge runs again without the chip.
//
// Device requests are matched per device path, in recorded order: path, CDB, direction,
// length and data out must equal the recording. USB tree queries, volume facts, random bytes
// and format runs are looked up by what was asked, in recorded order, the last answer repeating
// once they are used up. A device notice recorded after a request is delivered when that
// request is served. The first request that does not match ends the replay: it and every
// request after it fail with kReplayMismatch, whose error text says what differed.

#include "platform/services.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform::replay {

// A system error of this program's own (bit 29: not a system code).
constexpr std::uint32_t kReplayMismatch = 0x20000001;

class ReplaySession {
public:
    virtual ~ReplaySession() = default;
    // What the first mismatching request was, and how it differed; empty while all matched.
    virtual std::string mismatch() const = 0;
    // Recorded device requests that were never asked for.
    virtual std::size_t unserved_requests() const = 0;
};

// A private folder (mode 0700, removed with everything in it when the last owner lets go) that
// takes whatever a replayed job writes to disks: the recorded volumes' places, and what the
// front end puts there (its copy of a configuration file).
class ReplaySandbox {
public:
    static std::shared_ptr<ReplaySandbox> create(std::string* error);
    ~ReplaySandbox();
    ReplaySandbox(const ReplaySandbox&) = delete;
    ReplaySandbox& operator=(const ReplaySandbox&) = delete;

    const std::string& path() const { return path_; }
    // The sandbox's folder for a recorded volume place: the same place always gets the same
    // folder, made on first use.
    std::string folder_for(const std::string& recorded_place);

private:
    explicit ReplaySandbox(std::string path) : path_(std::move(path)) {}
    std::string path_;
    std::mutex mutex_;
    std::map<std::string, std::string> folders_;
};

struct Replay {
    Services services;
    std::shared_ptr<ReplaySession> session;
    std::shared_ptr<ReplaySandbox> sandbox;
};

// Loads a trace. Returns false and sets `error` (naming the file and line) when it cannot be
// read or is not a trace.
bool load_replay(const std::string& trace_path, Replay* replay, std::string* error);

} // namespace platform::replay
