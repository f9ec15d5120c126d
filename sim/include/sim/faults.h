#pragma once
// Misbehaviour injected into one virtual device: requests that fail, data that comes back
// corrupted, a device that never answers INQUIRY, restarts that go wrong.

#include "sim/boot_mode.h"
#include "sim/scsi_status.h"

#include "platform/device_io.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace sim {

// Which requests a fault applies to; an empty field matches anything.
struct FaultMatch {
    std::optional<std::uint8_t> opcode;      // CDB byte 0 (0x12 INQUIRY, 0xE2, 0xE3)
    std::optional<std::uint8_t> command;     // CDB byte 4 of a vendor command
    std::optional<std::uint8_t> sub_command; // CDB byte 5 of a vendor command
    std::optional<std::uint32_t> address;    // CDB bytes 8..11 of a vendor command
    std::optional<std::uint32_t> length;     // CDB bytes 12..15 of a vendor command

    static FaultMatch inquiry();
    static FaultMatch vendor(std::uint8_t opcode, std::uint8_t command);
    bool matches(const platform::PassThroughRequest& req) const;
};

constexpr int kAlways = -1;

struct Fault {
    enum class Effect {
        SystemError,    // the request fails with `system_error`; the device does nothing
        CheckCondition, // the device answers CHECK CONDITION with `sense`; it does nothing
        CorruptData,    // the command runs, then one byte of its data-in is flipped
        NoAnswer,       // the device never answers: the request times out (ERROR_SEM_TIMEOUT)
    };
    FaultMatch match;
    Effect effect = Effect::SystemError;
    std::uint32_t system_error = platform::error::kGenFailure;
    Sense sense = sense::kInvalidFieldInCdb;
    int count = 1; // uses left; kAlways never runs out
    // The byte of data-in that CorruptData flips (modulo the length); the middle one when unset.
    std::optional<std::uint32_t> flip_at;

    static Fault system_error_on(FaultMatch m, std::uint32_t error, int count = 1);
    static Fault check_condition_on(FaultMatch m, Sense s, int count = 1);
    static Fault corrupt_data_on(FaultMatch m, int count = 1,
                                 std::optional<std::uint32_t> flip_at = std::nullopt);
    static Fault no_answer_on(FaultMatch m, int count = kAlways);
};

// What goes wrong when the device comes back from its next restart commands.
struct RestartFault {
    enum class Effect {
        StayAway, // the device does not come back; plug it in again by hand
        BootAs,   // the device comes back in `mode`, whatever its signature area says
    };
    Effect effect = Effect::StayAway;
    BootMode mode = BootMode::Rom;
    int count = 1;
};

// The kinds of misbehaviour a device can be given at random (chaos runs, --sim-faults).
enum class FaultKind {
    Io,       // a request fails with a system error
    Sense,    // a request ends in CHECK CONDITION
    Flip,     // one byte of a request's data-in comes back flipped
    Hang,     // a request gets no answer and times out
    NoReturn, // the device does not come back from a restart
    BootMode, // the device comes back from a restart in another boot mode
};
constexpr std::size_t kFaultKindCount = 6;

// The name of a kind in a fault spec ("io", "sense", "flip", "hang", "noreturn", "bootmode").
const char* fault_kind_name(FaultKind kind);

// Chances per kind: per request for the first four kinds, per restart for the last two.
struct FaultRates {
    std::array<double, kFaultKindCount> rate{};

    double& operator[](FaultKind k) { return rate[static_cast<std::size_t>(k)]; }
    double operator[](FaultKind k) const { return rate[static_cast<std::size_t>(k)]; }
    bool any() const;
};

// How many faults of each kind a device has been given.
struct FaultCounts {
    std::array<std::uint64_t, kFaultKindCount> count{};

    std::uint64_t operator[](FaultKind k) const { return count[static_cast<std::size_t>(k)]; }
    std::uint64_t total() const;
    FaultCounts& operator+=(const FaultCounts& other);
    // "io 3, sense 1, flip 0, hang 0, noreturn 2, bootmode 0"
    std::string text() const;
};

class FaultTable {
public:
    void add(const Fault& fault);
    void add(const RestartFault& fault);
    void clear();

    // From now on, requests and restarts that no added fault matches go wrong at random at
    // these rates; the same seed gives the same faults for the same requests.
    void set_random(const FaultRates& rates, std::uint64_t seed);

    // The first live fault that matches the request (one use is consumed), else a random one.
    std::optional<Fault> take(const platform::PassThroughRequest& req);
    // The first live restart fault (one use is consumed), else a random one.
    std::optional<RestartFault> take_restart();

    // The faults given so far, added and random.
    FaultCounts given() const;

private:
    std::optional<Fault> roll_locked(const platform::PassThroughRequest& req);
    std::optional<RestartFault> roll_restart_locked();
    bool chance_locked(FaultKind kind);
    void count_locked(FaultKind kind) { ++given_.count[static_cast<std::size_t>(kind)]; }

    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
    std::vector<RestartFault> restart_faults_;
    FaultRates rates_;
    std::mt19937_64 random_;
    FaultCounts given_;
};

} // namespace sim
