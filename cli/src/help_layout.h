#pragma once
// How kvlmp's help texts are laid out: option rows with their text wrapped under a column, and
// paragraphs within 79 columns.

#include "command_line.h"

#include <string>
#include <vector>

// The option rows as indented help lines, the help text wrapped under the name.
std::string format_options(const std::vector<OptionSpec>& options);

// `text` as lines of at most 79 columns, each indented by `indent` spaces.
std::string wrap_paragraph(const std::string& text, std::size_t indent = 0);
