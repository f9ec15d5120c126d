#pragma once
// The front ends' simulation options, parsed the same way for both:
//
//     --simulate SPEC     SPEC is a count ("4") or a comma list of chip models
//                         ("KVL4410B-CG,KVL4420-VAA-CG")
//     --sim-state DIR     the state folder (default "sim-devices" in the working directory)
//     --sim-timing NAME   "instant" (default) or "line": the timing profile of sim/timing.h
//     --sim-faults SPEC   random misbehaviour: "seed=7,io=0.01,sense=0.01,flip=0.005,hang=0.001,
//                         noreturn=0.01,bootmode=0.01", a chance per request (io, sense, flip,
//                         hang) or per restart (noreturn, bootmode) for each kind named
//
// Both also take the "--option=value" form. The front ends take the words apart with their
// command-line parsers; the values are checked here.

#include "sim/faults.h"
#include "sim/timing.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sim {

constexpr int kMaxSimulatedDevices = 64;

// The options' names, as both front ends take them.
inline constexpr const char* kSimulateOption = "--simulate";
inline constexpr const char* kSimStateOption = "--sim-state";
inline constexpr const char* kSimTimingOption = "--sim-timing";
inline constexpr const char* kSimFaultsOption = "--sim-faults";

// What --sim-faults asks for. Each device draws from its own sequence derived from the seed.
struct FaultSpec {
    std::uint64_t seed = 1;
    FaultRates rates;
};

struct SimulateOptions {
    bool enabled = false;
    // One entry per bridge, dev1 first; an empty entry takes the model saved for that device, or
    // one of the default mix for a new one.
    std::vector<std::optional<std::string>> models;
    std::filesystem::path state_dir = "sim-devices";
    TimingProfileName timing = TimingProfileName::Instant;
    std::optional<FaultSpec> faults;
};

// Parses a --sim-faults SPEC. On failure returns false and a message for the user naming the
// entry that is wrong.
bool parse_fault_spec(const std::string& spec, FaultSpec* faults, std::string* error);

// The seed of device `index` (0-based) under a fault spec's seed.
std::uint64_t device_fault_seed(std::uint64_t seed, std::size_t index);

// Parses SPEC. On failure returns false and a message for the user (an unknown model's message
// lists the valid ones).
bool parse_simulate_spec(const std::string& spec, std::vector<std::optional<std::string>>* models,
                         std::string* error);

// The simulation options' values as a front end's own command-line parser found them.
struct SimulateOptionValues {
    std::optional<std::string> simulate;
    std::optional<std::filesystem::path> state_dir;
    std::optional<std::string> timing;
    std::optional<std::string> faults;
};

// The simulation options from their values. False with a message for the user on a bad or
// empty value, on a --sim-timing other than "instant" or "line", a bad --sim-faults spec, and on
// --sim-state, --sim-timing or --sim-faults without --simulate.
bool simulate_options_from_values(const SimulateOptionValues& values, SimulateOptions* options,
                                  std::string* error);

// The option names the front ends' help must list.
const std::vector<std::string>& simulate_option_names();

// The model a count gives device `index` (0-based) when nothing is saved for it: a mix of
// series, so that a small demo shows chips of several families.
std::string default_model(std::size_t index);

} // namespace sim
