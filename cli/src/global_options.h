#pragma once
// The options every kvlmp command shares, and the split of the command line into them, the
// command name and the command's own arguments.
//
//     kvlmp [--simulate SPEC] [--sim-state DIR] [--record FILE | --replay FILE] [--json]
//           <command> [args...]
//
// Global options may also follow the command; "--" ends option parsing.

#include "backend.h"
#include "option_table.h"

#include <string>
#include <vector>

struct GlobalOptions : BackendOptions {
    bool json = false;
    bool help = false;
    bool version = false;
    std::string command;
    std::vector<std::string> args; // the command's own arguments, in order
};

// Parses argv without the program name. Returns false and a message for the user on an
// unknown global option or a bad simulation option.
bool parse_global_options(std::vector<std::string> args, GlobalOptions* options,
                          std::string* error);

// The help rows of the global options; the parser matches the same names.
const std::vector<OptionSpec>& global_option_specs();
