#include "serve_options.h"

#include <cctype>

namespace {

const char* const kListen = "--listen";
const char* const kTokenFile = "--token-file";

// "ADDR:PORT", "[v6]:PORT"; the port may be 0 (any free one).
bool parse_listen(const std::string& text, std::string* host, int* port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return false;
    std::string h = text.substr(0, colon);
    if (h.front() == '[') {
        if (h.back() != ']' || h.size() < 3)
            return false;
        h = h.substr(1, h.size() - 2);
    } else if (h.find(':') != std::string::npos) {
        return false; // an IPv6 address needs its brackets
    }
    const std::string p = text.substr(colon + 1);
    if (p.size() > 5)
        return false;
    for (const char c : p) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    const int value = std::stoi(p);
    if (value > 65535)
        return false;
    *host = h;
    *port = value;
    return true;
}

} // namespace

std::vector<OptionSpec> serve_option_specs() {
    return {
        {kListen, "ADDR:PORT",
         "where to listen (default 127.0.0.1:8080; [::1]:8080 for IPv6; port 0 takes a free "
         "one). Any address but a loopback one needs --token-file"},
        {kTokenFile, "FILE",
         "every request must then carry the token in FILE's first line (at least 16 "
         "characters): \"Authorization: Bearer TOKEN\", or a browser's password prompt with "
         "TOKEN as the password"},
    };
}

bool parse_serve_options(const std::vector<std::string>& args, ServeOptions* options,
                         std::string* error) {
    *options = ServeOptions{};
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool inlineValue = false;
        const std::size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        if (arg == kListen || arg == kTokenFile) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    *error = arg + " needs a value";
                    return false;
                }
                value = args[++i];
            }
            if (arg == kTokenFile) {
                if (value.empty()) {
                    *error = "--token-file needs a file";
                    return false;
                }
                options->token_file = value;
            } else if (!parse_listen(value, &options->host, &options->port)) {
                *error = "--listen needs ADDR:PORT, such as 127.0.0.1:8080 or [::1]:8080";
                return false;
            }
        } else if (options->url.empty() && !arg.empty() && arg[0] != '-') {
            options->url = arg;
        } else {
            *error = "unexpected argument " + args[i];
            return false;
        }
    }
    if (options->url.empty()) {
        *error = "usage: kvlmp serve URL [--listen ADDR:PORT] [--token-file FILE]";
        return false;
    }
    return true;
}
