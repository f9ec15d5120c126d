#include "global_options.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr const char* kRecord = "--record";
constexpr const char* kReplay = "--replay";
constexpr const char* kJson = "--json";
constexpr const char* kHelp = "--help";
constexpr const char* kVersion = "--version";

// Takes "--record FILE" and "--replay FILE" out of the option words, wherever they stand.
bool take_trace_options(std::vector<std::string>& words, GlobalOptions* options,
                        std::string* error) {
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        std::string* target = word == kRecord   ? &options->record_file
                              : word == kReplay ? &options->replay_file
                                                : nullptr;
        if (!target) {
            rest.push_back(word);
            continue;
        }
        if (i + 1 >= words.size() || words[i + 1].empty()) {
            *error = "option \"" + word + "\" needs a file name";
            return false;
        }
        *target = words[++i];
    }
    if (!options->record_file.empty() && !options->replay_file.empty()) {
        *error = "--record and --replay cannot be used together";
        return false;
    }
    if (!options->replay_file.empty() && options->simulate.enabled) {
        *error = "--replay serves a recorded session; it cannot be used with --simulate";
        return false;
    }
    words = std::move(rest);
    return true;
}

} // namespace

bool parse_global_options(std::vector<std::string> args, GlobalOptions* options,
                          std::string* error) {
    // The simulation options are taken out first, wherever they stand.
    std::vector<std::string> rest;
    auto end_of_options = std::find(args.begin(), args.end(), "--");
    std::vector<std::string> options_part(args.begin(), end_of_options);
    if (!sim::take_simulate_options(options_part, &options->simulate, error))
        return false;
    if (!take_trace_options(options_part, options, error))
        return false;

    bool after_command = false;
    for (const std::string& arg : options_part) {
        if (arg == kJson) {
            options->json = true;
        } else if (arg == kHelp || arg == "-h") {
            options->help = true;
        } else if (arg == kVersion) {
            options->version = true;
        } else if (!after_command && arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option \"" + arg + "\"";
            return false;
        } else if (!after_command) {
            options->command = arg;
            after_command = true;
        } else {
            options->args.push_back(arg); // the command judges its own options
        }
    }
    if (end_of_options != args.end()) {
        const auto first = std::next(end_of_options);
        if (!after_command && first != args.end()) {
            options->command = *first;
            options->args.insert(options->args.end(), std::next(first), args.end());
        } else {
            options->args.insert(options->args.end(), first, args.end());
        }
    }
    return true;
}

const std::vector<OptionSpec>& global_option_specs() {
    static const std::vector<OptionSpec> table = {
        {"--simulate", "SPEC",
         "virtual bridges instead of attached devices: a count (4) or a comma list of chip "
         "models (KVL4410B-CG,KVL4420-VAA-CG)"},
        {"--sim-state", "DIR",
         "where the virtual bridges keep their state between runs (default sim-devices in the "
         "working directory)"},
        {"--sim-timing", "NAME",
         "instant (default), or line: the virtual bridges take as long as real ones on a "
         "production line"},
        {kRecord, "FILE", "also write everything the devices are asked and answer to FILE"},
        {kReplay, "FILE", "serve a session recorded with --record instead of devices"},
        {kJson, "", "results as JSON, one object per line (default: text)"},
        {kHelp, "", "this text; with a command, the command's help (also -h)"},
        {kVersion, "", "the tool version and the commit it was built from"},
    };
    return table;
}
