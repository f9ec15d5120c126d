/*
 * Parses kvlmp's command line in two passes: the first takes the global options before the command
 * and finds its name, the second parses all remaining words with the global and the command's own
 * options in one table. Because rest still holds the words before the command, the second pass
 * reads those global options again, together with any that follow the command. The same option
 * table serves both the parser and the help text.
 */
#include "global_options.h"

#include "file_kind.h"
#include "path_text.h"

namespace {

using sim::kSimFaultsOption;
using sim::kSimStateOption;
using sim::kSimTimingOption;
using sim::kSimulateOption;
constexpr const char* kRecord = "--record";
constexpr const char* kReplay = "--replay";
constexpr const char* kJson = "--json";
constexpr const char* kVerbose = "--verbose";
constexpr const char* kHelp = "--help";
constexpr const char* kHelpShort = "-h";
constexpr const char* kVersion = "--version";

bool read_trace_options(const ParsedOptions& parsed, GlobalOptions* options, std::string* error) {
    for (const char* name : {kRecord, kReplay}) {
        const std::optional<std::string> file = parsed.value(name);
        // An option given with an empty value is refused here, so afterwards an empty string means
        // "not given".
        if (file && file->empty()) {
            *error = std::string("option \"") + name + "\" needs a file name";
            return false;
        }
    }
    options->record_file = parsed.value(kRecord).value_or(std::string());
    options->replay_file = parsed.value(kReplay).value_or(std::string());
    if (!options->record_file.empty() && !options->replay_file.empty()) {
        *error = "--record and --replay cannot be used together";
        return false;
    }
    // options->simulate was filled just before by simulate_options_from_values, so this check
    // depends on that order in read_global_options.
    if (!options->replay_file.empty() && options->simulate.enabled) {
        *error = "--replay serves a recorded session; it cannot be used with --simulate";
        return false;
    }
    // A FIFO would block the read for ever; a device node is no recorded session.
    if (!options->replay_file.empty()) {
        if (const std::string why = not_a_regular_file(options->replay_file); !why.empty()) {
            *error = "--replay \"" + options->replay_file + "\" " + why;
            return false;
        }
    }
    return true;
}

// The global options among what a parse found; the command's name and arguments stay.
bool read_global_options(const ParsedOptions& parsed, GlobalOptions* options, std::string* error) {
    // Resets the backend part so the second parse keeps no value from the first; the fields set
    // below are all assigned outright.
    static_cast<BackendOptions&>(*options) = BackendOptions{};
    sim::SimulateOptionValues simulate;
    // The raw option texts go to simulate_options_from_values, which decides their meaning and
    // reports bad ones.
    simulate.simulate = parsed.value(kSimulateOption);
    if (const std::optional<std::string> dir = parsed.value(kSimStateOption))
        simulate.state_dir = to_path(*dir);
    simulate.timing = parsed.value(kSimTimingOption);
    simulate.faults = parsed.value(kSimFaultsOption);
    if (!sim::simulate_options_from_values(simulate, &options->simulate, error) ||
        !read_trace_options(parsed, options, error))
        return false;
    // Flag options: present or absent, with no value.
    options->json = parsed.has(kJson);
    options->verbose = parsed.has(kVerbose);
    options->help = parsed.has(kHelp) || parsed.has(kHelpShort);
    options->version = parsed.has(kVersion);
    return true;
}

} // namespace

bool parse_global_options(const QStringList& words, GlobalOptions* options, QStringList* rest,
                          std::string* error) {
    ParsedOptions parsed;
    if (!parse_options(global_option_specs(), words, true, &parsed, error) ||
        !read_global_options(parsed, options, error))
        return false;
    *rest = words;
    // For the words "--json run A" the positional words are "run" and "A" (size 2), so index 3 - 2
    // = 1 is removed and rest becomes "--json A".
    if (!parsed.positional().empty()) {
        options->command = parsed.positional().front();
        // The command's name and what follows it are the parse's last positional words.
        rest->removeAt(words.size() - static_cast<int>(parsed.positional().size()));
    }
    return true;
}

bool parse_command_options(const QStringList& rest, const std::vector<OptionSpec>& command_specs,
                           GlobalOptions* options, std::string* error) {
    // The global specs come first, then the command's, in one table for a single parse.
    std::vector<OptionSpec> specs = global_option_specs();
    specs.insert(specs.end(), command_specs.begin(), command_specs.end());
    ParsedOptions parsed;
    if (!parse_options(specs, rest, false, &parsed, error) ||
        !read_global_options(parsed, options, error))
        return false;
    // The command's name was removed from rest, so the first positional word is the command's
    // first argument.
    options->args = parsed.positional();
    // Moved last, because args above was copied out of parsed.
    options->command_options = std::move(parsed);
    return true;
}

const std::vector<OptionSpec>& global_option_specs() {
    // Built on the first call and returned by reference for the rest of the program.
    static const std::vector<OptionSpec> table = {
        {kSimulateOption, "SPEC",
         "virtual bridges instead of attached devices: a count (4) or a comma list of chip "
         "models (KVL4410B-CG,KVL4420-VAA-CG)"},
        {kSimStateOption, "DIR",
         "where the virtual bridges keep their state between runs (default sim-devices in the "
         "working directory)"},
        {kSimTimingOption, "NAME",
         "instant (default), or line: the virtual bridges take as long as real ones on a "
         "production line"},
        {kSimFaultsOption, "SPEC",
         "the virtual bridges misbehave at random: a seed and a rate per kind, e.g. "
         "seed=7,io=0.01,sense=0.01,flip=0.005,hang=0.001,noreturn=0.01,bootmode=0.01"},
        {kRecord, "FILE", "also write everything the devices are asked and answer to FILE"},
        {kReplay, "FILE", "serve a session recorded with --record instead of devices"},
        {kJson, "", "results as JSON, one object per line (default: text)"},
        {kVerbose, "",
         "every device's sense data on standard error as it comes (default: in log.txt, and "
         "on standard error after the run for a device that failed)"},
        {std::string(kHelp) + ", " + kHelpShort, "",
         "this text; with a command, the command's help"},
        {kVersion, "", "the tool version and the commit it was built from"},
    };
    return table;
}
