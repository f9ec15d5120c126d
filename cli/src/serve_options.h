#pragma once
// The arguments of "kvlmp serve URL [--listen ADDR:PORT] [--token-file F]", parsed on their
// own so that the command itself only serves.

#include "option_table.h"

#include <string>
#include <vector>

struct ServeOptions {
    std::string url;
    std::string host = "127.0.0.1";
    int port = 8080;
    std::string token_file; // empty: no token (loopback only)
};

std::vector<OptionSpec> serve_option_specs();

// False with a message for the user on a missing URL, an unknown option or a bad address.
bool parse_serve_options(const std::vector<std::string>& args, ServeOptions* options,
                         std::string* error);
