/*
 * Turns the words after the serve command into a ServeOptions. serve_option_specs lists the three
 * options for the shared parse_options, read_serve_options checks each value that parse found and
 * takes the URL from the positional words, and parse_serve_options wraps the words in a
 * QStringList and runs the two in that order. Each message written to `error` is meant for the
 * user.
 */
#include "serve_options.h"

#include <cctype>

namespace {

const char* const kListen = "--listen";
const char* const kTokenFile = "--token-file";
const char* const kPerAddress = "--per-address";
constexpr int kMostPerAddress = 4096;

// "ADDR:PORT", "[v6]:PORT"; the port may be 0 (any free one).
bool parse_listen(const std::string& text, std::string* host, int* port) {
    // The last colon splits off the port, so the colons inside an IPv6 host stay in the host:
    // "[::1]:8080" gives host "::1" and port 8080.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
        return false;
    std::string h = text.substr(0, colon);
    if (h.front() == '[') {
        // Needing at least three characters rejects "[]", a bracket pair with no address inside.
        if (h.back() != ']' || h.size() < 3)
            return false;
        h = h.substr(1, h.size() - 2);
    } else if (h.find(':') != std::string::npos) {
        return false; // an IPv6 address needs its brackets
    }
    const std::string p = text.substr(colon + 1);
    // Five digits at most keeps stoi from overflowing; "99999" passes this test but fails the
    // 65535 check below.
    if (p.size() > 5)
        return false;
    for (const char c : p) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    // The port text cannot be empty here, because a colon as the last character was refused above.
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
        {kPerAddress, "N",
         "connections one client address may hold at once (default 16); a further one gets "
         "503"},
    };
}

bool read_serve_options(const ParsedOptions& parsed, const std::vector<std::string>& args,
                        ServeOptions* options, std::string* error) {
    *options = ServeOptions{};
    // Only the URL may be positional, and args[1] is the first word past it.
    if (args.size() > 1) {
        *error = "unexpected argument " + args[1];
        return false;
    }
    if (const std::optional<std::string> file = parsed.value(kTokenFile)) {
        if (file->empty()) {
            *error = "--token-file needs a file";
            return false;
        }
        options->token_file = *file;
    }
    if (const std::optional<std::string> listen = parsed.value(kListen)) {
        if (!parse_listen(*listen, &options->host, &options->port)) {
            *error = "--listen needs ADDR:PORT, such as 127.0.0.1:8080 or [::1]:8080";
            return false;
        }
    }
    if (const std::optional<std::string> n = parsed.value(kPerAddress)) {
        // Four digits at most keeps stoi in range. Text that is not digits becomes 0, so the range
        // check refuses it along with "0" and "5000".
        const bool digits = !n->empty() && n->size() <= 4 &&
                            n->find_first_not_of("0123456789") == std::string::npos;
        const int value = digits ? std::stoi(*n) : 0;
        if (value < 1 || value > kMostPerAddress) {
            *error = "--per-address needs a number from 1 to " + std::to_string(kMostPerAddress);
            return false;
        }
        options->per_address = value;
    }
    // The URL check comes after the option checks, so a bad option is reported before the usage
    // line.
    if (args.empty()) {
        *error = "usage: kvlmp serve URL [--listen ADDR:PORT] [--token-file FILE] "
                 "[--per-address N]";
        return false;
    }
    options->url = args.front();
    return true;
}

bool parse_serve_options(const std::vector<std::string>& args, ServeOptions* options,
                         std::string* error) {
    QStringList words;
    for (const std::string& arg : args)
        words << QString::fromStdString(arg);
    ParsedOptions parsed;
    // The && means read_serve_options runs only when the generic parse succeeded.
    return parse_options(serve_option_specs(), words, false, &parsed, error) &&
           read_serve_options(parsed, parsed.positional(), options, error);
}
