#pragma once
// kvlmp's options: one row per option (or pair of on/off options) gives both what the parser
// takes and the option's line in the help, so an option cannot be taken without being
// documented. The words are taken apart by QCommandLineParser.

#include <QStringList>

#include <optional>
#include <string>
#include <vector>

struct OptionSpec {
    // As written on the command line: "--cfg". A pair: "--golden, --no-golden"; a "--no-" word
    // never takes a value.
    std::string name;
    std::string value; // what follows it ("FILE"), empty for a switch
    std::string help;  // what it does, and what holds when it is not given
};

// The options a parse found, in command-line order, and the words that are not options.
class ParsedOptions {
public:
    // Whether `name` ("--json") was given.
    bool has(const std::string& name) const;
    // The value of the last `name` given; none when it was not given.
    std::optional<std::string> value(const std::string& name) const;
    // Every option word given ("--golden", "--no-golden", ...), in command-line order, one entry
    // per time it was given.
    const std::vector<std::string>& found() const { return found_; }
    // The words that are not options, in order (everything after "--" is one of them).
    const std::vector<std::string>& positional() const { return positional_; }

private:
    friend bool parse_options(const std::vector<OptionSpec>&, const QStringList&, bool,
                              ParsedOptions*, std::string*);
    std::vector<std::string> found_;
    std::vector<std::pair<std::string, std::string>> values_; // (option word, value) in order
    std::vector<std::string> positional_;
};

// Parses `words` (without the program name) against `specs`. With `stop_at_positional` the
// first word that is no option and everything after it are positional, options or not. False
// with a message for the user on an unknown option, a missing value or a value given to a
// switch.
bool parse_options(const std::vector<OptionSpec>& specs, const QStringList& words,
                   bool stop_at_positional, ParsedOptions* parsed, std::string* error);

// The option words of the rows: both words of a pair, in row order.
std::vector<std::string> option_words(const std::vector<OptionSpec>& specs);
