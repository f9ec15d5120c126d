#pragma once
// What a chaos run is asked to do.

#include "sim/simulate_options.h"

#include <cstdint>
#include <string>
#include <vector>

namespace chaos {

struct Options {
    int jobs = 1000;         // device-jobs at least
    std::uint64_t seed = 1;  // the whole run follows from it
    sim::FaultRates rates;   // faults per request and per restart
    int boot_wait_ms = 1500; // how long a restarted device has to come back
    bool verbose = false;    // one line per round on standard error
};

// The rates a run uses unless told otherwise: most jobs see no fault or one, some several.
sim::FaultRates default_rates();

// Parses the program's arguments (without the program name). False with a message on error.
bool parse_options(const std::vector<std::string>& args, Options* options, std::string* error);

std::string usage();

} // namespace chaos
