#pragma once
// One row per option a parser takes: the parser matches the name, and the help text is made
// from the same rows, so an option cannot be taken without being documented.

#include <string>
#include <vector>

struct OptionSpec {
    std::string name;  // as written on the command line: "--cfg"
    std::string value; // what follows it ("FILE"), empty for a switch
    std::string help;  // what it does, and what holds when it is not given
};

// The option rows as indented help lines, the help text wrapped under the name.
std::string format_options(const std::vector<OptionSpec>& options);

// `text` as lines of at most 79 columns, each indented by `indent` spaces.
std::string wrap_paragraph(const std::string& text, std::size_t indent = 0);

// The row named `name`; null when there is none.
const OptionSpec* find_option(const std::vector<OptionSpec>& options, const std::string& name);
