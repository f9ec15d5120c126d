#pragma once
// The one place that decides which devices a front end (kvlmp, kvlmptool) talks to: the virtual
// bridges of a state folder with --simulate, a recorded session with --replay, otherwise the
// native backend of this system.

#include "sim/simulate_options.h"

#include <memory>
#include <string>

namespace sim {
class Bus;
}

// The device options both front ends take.
struct BackendOptions {
    sim::SimulateOptions simulate;
    std::string record_file; // --record FILE: trace everything the backend is asked and answers
    std::string replay_file; // --replay FILE: serve a recorded trace instead of devices
};

// Keeps the chosen backend installed (and a simulation's state folder locked) while it lives.
class Backend {
public:
    virtual ~Backend() = default;
    // The virtual bridges' bus with --simulate (to plug and unplug them), else null.
    virtual sim::Bus* simulated_bus() { return nullptr; }
    // What may explain finding no device (a user without access to the device nodes); empty
    // when nothing does.
    virtual std::string nothing_found_hint() const { return {}; }
    // A replay's private folder, which takes what its job writes to disks; empty when the
    // devices are real or virtual.
    virtual std::string replay_sandbox() const { return {}; }
};

// Installs the backend the options ask for. Returns null and a message for the user when it
// cannot: the state folder is in use or damaged, or no native backend was built.
std::unique_ptr<Backend> start_backend(const BackendOptions& options, std::string* error);
