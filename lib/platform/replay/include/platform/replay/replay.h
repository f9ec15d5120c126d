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
#include <memory>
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

struct Replay {
    Services services;
    std::shared_ptr<ReplaySession> session;
};

// Loads a trace. Returns false and sets `error` (naming the file and line) when it cannot be
// read or is not a trace.
bool load_replay(const std::string& trace_path, Replay* replay, std::string* error);

} // namespace platform::replay
