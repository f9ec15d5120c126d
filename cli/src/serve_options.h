#pragma once
// The arguments of "kvlmp serve URL [--listen ADDR:PORT] [--token-file F] [--per-address N]",
// parsed on their own so that the command itself only serves.

#include "command_line.h"

#include <string>
#include <vector>

struct ServeOptions {
    std::string url;
    std::string host = "127.0.0.1";
    int port = 8080;
    std::string token_file; // empty: no token (loopback only)
    int per_address = 16;   // connections one client address may hold at once
};

std::vector<OptionSpec> serve_option_specs();

// The serve options among what the command's parse found, and the URL among the other
// arguments. False with a message for the user on a missing URL or a bad address.
bool read_serve_options(const ParsedOptions& parsed, const std::vector<std::string>& args,
                        ServeOptions* options, std::string* error);

// The words after "serve" taken apart and read as above; false with a message for the user on
// a missing URL, an unknown option or a bad address.
bool parse_serve_options(const std::vector<std::string>& args, ServeOptions* options,
                         std::string* error);
