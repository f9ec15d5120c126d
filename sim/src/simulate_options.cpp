/*
 * Turns the command-line values of --simulate, --sim-state, --sim-timing and --sim-faults into
 * SimulateOptions. simulate_options_from_values applies the values through apply_option, which
 * hands --simulate to parse_simulate_spec and --sim-faults to parse_fault_spec.
 * check_needs_simulate then refuses the other options when --simulate is absent. Each parser
 * returns false with a message in error at the first bad part. Fault seeds and default models are
 * derived from a device index.
 */
#include "sim/simulate_options.h"

#include "sim/chip_presets.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace sim {
namespace {

constexpr const char* kDefaultMix[] = {"KVL4410B-CG",     "KVL4420-VAA-CG", "KVL4401-VB-CG",
                                       "KVL4410C-VBB-CG", "KVE3347",        "KVL4420DP-VAA-CG",
                                       "KVL4401R-VAA-CG", "KVE2296"};

std::string trimmed(const std::string& s) {
    // Only spaces and tabs count as blank, and an all-blank string becomes empty.
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool all_digits(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A chance: a plain decimal number from 0 to 1.
bool parse_rate(const std::string& text, double* rate) {
    // Allowing only digits and dots rules out signs, exponents and words such as "inf" that strtod
    // would accept. The end check then rejects a second dot, as in "0.1.2", where strtod stops
    // early.
    if (text.empty() || text.size() > 32 ||
        text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char* end = nullptr;
    *rate = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && *rate >= 0.0 && *rate <= 1.0;
}

bool parse_seed(const std::string& text, std::uint64_t* seed) {
    // Twenty digits is the longest text that can fit 64 bits. Longer text, and any value above
    // 18446744073709551615 (which sets ERANGE), leaves the seed unset.
    if (!all_digits(text) || text.size() > 20)
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno == ERANGE || end != text.c_str() + text.size())
        return false;
    *seed = value;
    return true;
}

std::string kind_list() {
    std::string out;
    for (std::size_t i = 0; i < kFaultKindCount; ++i)
        out += std::string(i ? ", " : "") + fault_kind_name(static_cast<FaultKind>(i));
    return out;
}

} // namespace

bool parse_fault_spec(const std::string& spec_text, FaultSpec* faults, std::string* error) {
    const std::string spec = trimmed(spec_text);
    *faults = FaultSpec{};
    if (spec.empty()) {
        *error = "--sim-faults needs entries such as seed=7,io=0.01.";
        return false;
    }
    std::size_t start = 0;
    // Using <= lets the part after the last comma be read, so a trailing comma produces an empty
    // last entry, which then fails the NAME=VALUE check.
    while (start <= spec.size()) {
        const std::size_t comma = std::min(spec.find(',', start), spec.size());
        const std::string entry = trimmed(spec.substr(start, comma - start));
        // After the last entry, comma equals the size, so start passes the end and the loop stops:
        // the spec "seed=7" leaves start at 7 on 6 characters.
        start = comma + 1;
        const std::size_t eq = entry.find('=');
        const std::string name = trimmed(entry.substr(0, eq));
        const std::string value =
            eq == std::string::npos ? std::string() : trimmed(entry.substr(eq + 1));
        if (eq == std::string::npos || name.empty() || value.empty()) {
            *error = "--sim-faults: \"" + entry + "\" is not NAME=VALUE.";
            return false;
        }
        // A name given twice keeps its last value: "seed=7,seed=8" leaves seed 8.
        if (name == "seed") {
            if (!parse_seed(value, &faults->seed)) {
                *error = "--sim-faults: the seed \"" + value +
                         "\" is not a whole number from 0 to 18446744073709551615.";
                return false;
            }
            continue;
        }
        bool known = false;
        for (std::size_t i = 0; i < kFaultKindCount && !known; ++i) {
            const auto kind = static_cast<FaultKind>(i);
            if (name != fault_kind_name(kind))
                continue;
            known = true;
            if (!parse_rate(value, &faults->rates[kind])) {
                *error = "--sim-faults: the rate of ";
                error->append(name).append(" \"").append(value).append(
                    "\" is not a number from 0 to 1.");
                return false;
            }
        }
        if (!known) {
            *error = "--sim-faults: unknown fault kind \"" + name + "\". Kinds: seed, " +
                     kind_list() + ".";
            return false;
        }
    }
    return true;
}

std::uint64_t device_fault_seed(std::uint64_t seed, std::size_t index) {
    // splitmix64 of the pair, so that neighbouring seeds and devices share no sequence.
    std::uint64_t z = seed + 0x9E3779B97F4A7C15ull * (static_cast<std::uint64_t>(index) + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::string default_model(std::size_t index) {
    // The list repeats past its end: with eight models, index 8 gets the first one again.
    return kDefaultMix[index % (sizeof kDefaultMix / sizeof kDefaultMix[0])];
}

bool parse_simulate_spec(const std::string& spec_text,
                         std::vector<std::optional<std::string>>* models, std::string* error) {
    const std::string spec = trimmed(spec_text);
    models->clear();
    if (spec.empty()) {
        *error = "--simulate needs a device count or a comma list of chip models.";
        return false;
    }
    if (all_digits(spec)) {
        // Text longer than three digits is treated as over the maximum without calling stoi, so a
        // very long count cannot overflow it. "0" fails the lower bound.
        const int count = spec.size() > 3 ? kMaxSimulatedDevices + 1 : std::stoi(spec);
        if (count < 1 || count > kMaxSimulatedDevices) {
            *error = "--simulate: the device count must be between 1 and " +
                     std::to_string(kMaxSimulatedDevices) + ".";
            return false;
        }
        // A bare count gives one empty entry per device, with no model named.
        models->assign(static_cast<std::size_t>(count), std::nullopt);
        return true;
    }
    std::size_t start = 0;
    while (start <= spec.size()) {
        const std::size_t comma = std::min(spec.find(',', start), spec.size());
        const std::string model = trimmed(spec.substr(start, comma - start));
        if (model.empty()) {
            *error = "--simulate: the list \"" + spec + "\" has an empty entry.";
            return false;
        }
        // Each entry must name a known preset. The first unknown one stops the parse, and the
        // message lists the valid models.
        if (!find_preset(model)) {
            *error = "--simulate: unknown chip model \"" + model +
                     "\". Valid models: " + preset_model_list() + ".";
            return false;
        }
        models->push_back(model);
        start = comma + 1;
    }
    // The limit is checked only after the whole list has parsed, so an unknown model is reported
    // before a list that is too long.
    if (models->size() > static_cast<std::size_t>(kMaxSimulatedDevices)) {
        *error = "--simulate: at most " + std::to_string(kMaxSimulatedDevices) + " devices.";
        return false;
    }
    return true;
}

const std::vector<std::string>& simulate_option_names() {
    static const std::vector<std::string> names = {kSimulateOption, kSimStateOption,
                                                   kSimTimingOption};
    return names;
}

namespace {

// What the options given so far set, for the checks that need --simulate.
struct GivenOptions {
    bool state = false;
    bool timing = false;
    bool faults = false;
};

// Applies the value of --simulate, --sim-timing or --sim-faults; false and a message when the
// value is bad.
bool apply_option(const std::string& name, const std::string& value, SimulateOptions* options,
                  GivenOptions* given, std::string* error) {
    // An empty value is refused before any parser sees it, and the message carries the option's
    // own name.
    if (value.empty()) {
        *error = name + " needs a value.";
        return false;
    }
    if (name == kSimulateOption) {
        if (!parse_simulate_spec(value, &options->models, error))
            return false;
        options->enabled = true;
    } else if (name == kSimTimingOption) {
        if (value == "instant") {
            options->timing = TimingProfileName::Instant;
        } else if (value == "line") {
            options->timing = TimingProfileName::Line;
        } else {
            *error = "--sim-timing: \"" + value + "\" is neither instant nor line.";
            return false;
        }
        given->timing = true;
    } else {
        // Any name other than the two above lands in this branch. Parsing into a local keeps
        // options->faults unchanged when the spec is bad.
        FaultSpec faults;
        if (!parse_fault_spec(value, &faults, error))
            return false;
        options->faults = faults;
        given->faults = true;
    }
    return true;
}

bool check_needs_simulate(const GivenOptions& given, const SimulateOptions& options,
                          std::string* error) {
    if (options.enabled)
        return true;
    // When several such options come without --simulate, only the first of state, timing and
    // faults is named.
    const char* alone = given.state    ? kSimStateOption
                        : given.timing ? kSimTimingOption
                        : given.faults ? kSimFaultsOption
                                       : nullptr;
    if (!alone)
        return true;
    *error = std::string(alone) + " needs --simulate.";
    return false;
}

} // namespace

bool simulate_options_from_values(const SimulateOptionValues& values, SimulateOptions* options,
                                  std::string* error) {
    GivenOptions given;
    // The options are applied in this order, so a bad --simulate is reported before a bad
    // --sim-timing or --sim-faults. Options already applied stay set when a later one fails.
    const std::pair<const char*, const std::optional<std::string>*> found[] = {
        {kSimulateOption, &values.simulate},
        {kSimTimingOption, &values.timing},
        {kSimFaultsOption, &values.faults},
    };
    for (const auto& [name, value] : found) {
        if (*value && !apply_option(name, **value, options, &given, error))
            return false;
    }
    // The folder name is taken as given, but an empty one is refused.
    if (values.state_dir) {
        if (values.state_dir->empty()) {
            *error = std::string(kSimStateOption) + " needs a value.";
            return false;
        }
        options->state_dir = *values.state_dir;
        given.state = true;
    }
    return check_needs_simulate(given, *options, error);
}

} // namespace sim
