#pragma once
// Misbehaviour injected into one virtual device: requests that fail, data that comes back
// corrupted, a device that never answers INQUIRY, restarts that go wrong.

#include "sim/boot_mode.h"
#include "sim/scsi_status.h"

#include "platform/device_io.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace sim {

// Which requests a fault applies to; an empty field matches anything.
struct FaultMatch {
    std::optional<std::uint8_t> opcode;      // CDB byte 0 (0x12 INQUIRY, 0xE2, 0xE3)
    std::optional<std::uint8_t> command;     // CDB byte 4 of a vendor command
    std::optional<std::uint8_t> sub_command; // CDB byte 5 of a vendor command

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

    static Fault system_error_on(FaultMatch m, std::uint32_t error, int count = 1);
    static Fault check_condition_on(FaultMatch m, Sense s, int count = 1);
    static Fault corrupt_data_on(FaultMatch m, int count = 1);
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

class FaultTable {
public:
    void add(const Fault& fault);
    void add(const RestartFault& fault);
    void clear();

    // The first live fault that matches the request; one use is consumed.
    std::optional<Fault> take(const platform::PassThroughRequest& req);
    // The first live restart fault; one use is consumed.
    std::optional<RestartFault> take_restart();

private:
    std::mutex mutex_;
    std::vector<Fault> faults_;
    std::vector<RestartFault> restart_faults_;
};

} // namespace sim
