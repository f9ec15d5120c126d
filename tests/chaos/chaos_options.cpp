/*
 * Turns the chaos program's arguments into Options. Default fault rates are set first, then each
 * flag and its value are read in order, checked against a range and stored. A flag given twice
 * keeps its last value, and the first bad argument stops parsing with a message in error.
 */
#include "chaos_options.h"

#include <cstdlib>

namespace chaos {
namespace {

// Accepts only plain digits with no sign, spaces or exponent, and at most 18 of them, so strtoll
// cannot overflow; "007" reads as 7, while "-1" and "1e3" are refused.
bool whole_number(const std::string& text, long long min, long long max, long long* value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 18)
        return false;
    *value = std::strtoll(text.c_str(), nullptr, 10);
    return *value >= min && *value <= max;
}

} // namespace

sim::FaultRates default_rates() {
    sim::FaultRates r;
    r[sim::FaultKind::Io] = 0.0008;
    r[sim::FaultKind::Sense] = 0.0008;
    r[sim::FaultKind::Flip] = 0.0008;
    r[sim::FaultKind::Hang] = 0.0003;
    r[sim::FaultKind::NoReturn] = 0.02;
    r[sim::FaultKind::BootMode] = 0.02;
    return r;
}

std::string usage() {
    return "usage: kvl_chaos [--jobs N] [--seed S] [--faults SPEC] [--boot-wait-ms MS] "
           "[--verbose]\n"
           "  --jobs N         device-jobs to run, at least (default 1000)\n"
           "  --seed S         the run's seed (default 1)\n"
           "  --faults SPEC    fault rates as for --sim-faults, e.g. io=0.01,flip=0.005\n"
           "                   (a seed given there is ignored: --seed decides)\n"
           "  --boot-wait-ms   how long a restarted device has to come back (default 1500)\n"
           "exit status: 0 no invariant was violated, 1 one was, 2 usage error\n";
}

bool parse_options(const std::vector<std::string>& args, Options* options, std::string* error) {
    // Set before the loop, so a --faults argument replaces these rates whole, and a run without
    // one keeps the defaults.
    options->rates = default_rates();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // --verbose is the only flag that takes no value, so it is handled before the check for a
        // following value.
        if (arg == "--verbose") {
            options->verbose = true;
            continue;
        }
        // The last argument has nothing after it: a known flag is told it needs a value, and
        // anything else is reported as unknown.
        if (i + 1 >= args.size()) {
            *error =
                arg == "--jobs" || arg == "--seed" || arg == "--faults" || arg == "--boot-wait-ms"
                    ? arg + " needs a value"
                    : "unknown option \"" + arg + "\"";
            return false;
        }
        // The pre-increment consumes the value so the loop does not read it as a flag; a value
        // that starts with "--" is still taken as the value.
        const std::string& value = args[++i];
        long long number = 0;
        if (arg == "--jobs") {
            if (!whole_number(value, 1, 10000000, &number)) {
                *error = "--jobs: \"" + value + "\" is not a number from 1 to 10000000";
                return false;
            }
            options->jobs = static_cast<int>(number);
        } else if (arg == "--seed") {
            // The upper bound is the largest number whole_number's 18-digit limit admits, so every
            // digit string that passes the length check also passes this range.
            if (!whole_number(value, 0, 999999999999999999LL, &number)) {
                *error = "--seed: \"" + value + "\" is not a whole number";
                return false;
            }
            options->seed = static_cast<std::uint64_t>(number);
        } else if (arg == "--faults") {
            sim::FaultSpec spec;
            // On failure parse_fault_spec has already written its own message into error.
            if (!sim::parse_fault_spec(value, &spec, error))
                return false;
            options->rates = spec.rates;
        } else if (arg == "--boot-wait-ms") {
            if (!whole_number(value, 100, 600000, &number)) {
                *error = "--boot-wait-ms: \"" + value + "\" is not a number from 100 to 600000";
                return false;
            }
            options->boot_wait_ms = static_cast<int>(number);
        } else {
            *error = "unknown option \"" + arg + "\"";
            return false;
        }
    }
    return true;
}

} // namespace chaos
