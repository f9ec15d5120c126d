#pragma once
// The kvlmp command table. A command is a function of its own file; adding one means adding
// its row in commands.cpp.

#include "global_options.h"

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

struct Command {
    const char* name;
    const char* synopsis; // arguments after the name
    const char* summary;
    int (*run)(CommandContext& context); // returns an ExitCode
};

const std::vector<Command>& commands();
// Null when there is no such command.
const Command* find_command(const std::string& name);
std::string usage_text();

int run_list(CommandContext& context);
int run_info(CommandContext& context);
int run_run(CommandContext& context);
int run_image(CommandContext& context);
int run_pg(CommandContext& context);
int run_demo(CommandContext& context);
int run_pool(CommandContext& context);
int run_records(CommandContext& context);
