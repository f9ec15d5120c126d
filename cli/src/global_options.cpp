#include "global_options.h"

#include <algorithm>
#include <iterator>

bool parse_global_options(std::vector<std::string> args, GlobalOptions* options,
                          std::string* error) {
    // The simulation options are taken out first, wherever they stand.
    std::vector<std::string> rest;
    auto end_of_options = std::find(args.begin(), args.end(), "--");
    std::vector<std::string> options_part(args.begin(), end_of_options);
    if (!sim::take_simulate_options(options_part, &options->simulate, error))
        return false;

    bool after_command = false;
    for (const std::string& arg : options_part) {
        if (arg == "--json") {
            options->json = true;
        } else if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--version") {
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
