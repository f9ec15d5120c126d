#pragma once
// The kvlmp command table. A command is a function of its own file; adding one means adding
// its row in commands.cpp.

#include "global_options.h"
#include "option_table.h"

#include <iosfwd>
#include <string>
#include <vector>

struct CommandContext {
    const GlobalOptions& options;
    std::ostream& out; // results
    std::ostream& err; // messages for the user

    // "kvlmp: <message>" on the error stream, and the same line in log.txt.
    void report(const std::string& message) const;
};

struct ExitCodeHelp {
    int code;
    const char* meaning;
};

struct Command {
    const char* name;
    const char* synopsis; // arguments after the name
    const char* summary;
    const char* details;                  // more about the arguments and what the command does
    std::vector<OptionSpec> (*options)(); // the command's own options; null: none
    std::vector<ExitCodeHelp> exit_codes;
    int (*run)(CommandContext& context); // returns an ExitCode
};

const std::vector<Command>& commands();
// Null when there is no such command.
const Command* find_command(const std::string& name);

// "kvlmp --help": the global options, the commands and the exit codes.
std::string usage_text();
// "kvlmp COMMAND --help": the command's arguments, options and exit codes.
std::string command_help(const Command& command);
// The whole manual: the usage text and every command's help, each under its own headings.
std::string full_help();

int run_help(CommandContext& context);

// "no device found", with the backend's hint when it has one.
std::string no_device_found(const Backend& backend);

// The options of "pg encode" and "pg decode".
std::vector<OptionSpec> pg_option_specs();

int run_list(CommandContext& context);
int run_info(CommandContext& context);
int run_run(CommandContext& context);
int run_image(CommandContext& context);
int run_pg(CommandContext& context);
int run_demo(CommandContext& context);
int run_pool(CommandContext& context);
int run_records(CommandContext& context);
int run_serve(CommandContext& context);
