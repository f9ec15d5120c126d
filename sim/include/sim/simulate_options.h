#pragma once
// The front ends' simulation options, parsed the same way for both:
//
//     --simulate SPEC     SPEC is a count ("4") or a comma list of chip models
//                         ("KVL4410B-CG,KVL4420-VAA-CG")
//     --sim-state DIR     the state folder (default "sim-devices" in the working directory)
//     --sim-timing NAME   "instant" (default) or "line": the timing profile of sim/timing.h
//
// Both also take the "--option=value" form.

#include "sim/timing.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sim {

constexpr int kMaxSimulatedDevices = 32;

struct SimulateOptions {
    bool enabled = false;
    // One entry per bridge, dev1 first; an empty entry takes the model saved for that device, or
    // one of the default mix for a new one.
    std::vector<std::optional<std::string>> models;
    std::filesystem::path state_dir = "sim-devices";
    TimingProfileName timing = TimingProfileName::Instant;
};

// Parses SPEC. On failure returns false and a message for the user (an unknown model's message
// lists the valid ones).
bool parse_simulate_spec(const std::string& spec, std::vector<std::optional<std::string>>* models,
                         std::string* error);

// Takes the simulation options out of `args` (the program name, if present, stays) and leaves
// the rest in order. Returns false and a message on a bad or missing value, or on --sim-state
// without --simulate, and on a --sim-timing other than "instant" or "line" or without --simulate.
bool take_simulate_options(std::vector<std::string>& args, SimulateOptions* options,
                           std::string* error);

// Every option name take_simulate_options takes, for the front ends' help.
const std::vector<std::string>& simulate_option_names();

// The model a count gives device `index` (0-based) when nothing is saved for it: a mix of
// series, so that a small demo shows chips of several families.
std::string default_model(std::size_t index);

} // namespace sim
