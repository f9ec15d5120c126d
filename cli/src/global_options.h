#pragma once
// The options every kvlmp command shares, and the command line taken apart into them, the
// command's name, the command's own options and its other arguments.
//
//     kvlmp [--simulate SPEC] [--sim-state DIR] [--record FILE | --replay FILE] [--json]
//     [--verbose]
//           <command> [args...]
//
// Global options may also follow the command; "--" ends option parsing.

#include "backend.h"
#include "command_line.h"

#include <QStringList>

#include <string>
#include <vector>

struct GlobalOptions : BackendOptions {
    bool json = false;
    bool verbose = false; // sense lines on standard error as they come
    bool help = false;
    bool version = false;
    std::string command;
    std::vector<std::string> args; // the command's arguments that are not options, in order
    ParsedOptions command_options; // the command's own options (and the global ones)
};

// The words before the command: the global options given there and the command's name.
// `words` is argv without the program name; `rest` gets every word but the command's name, for
// parse_command_options. False with a message for the user on an unknown option before the
// command or a bad global option.
bool parse_global_options(const QStringList& words, GlobalOptions* options, QStringList* rest,
                          std::string* error);

// Everything but the command's name, with the global options and the command's own
// (`command_specs`), wherever they stand. False with a message for the user.
bool parse_command_options(const QStringList& rest, const std::vector<OptionSpec>& command_specs,
                           GlobalOptions* options, std::string* error);

// The help rows of the global options; the parser takes the same rows.
const std::vector<OptionSpec>& global_option_specs();
