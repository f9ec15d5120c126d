/*
 * Lays out help text in fixed columns: option heads padded to column 26, texts word-wrapped within
 * 79 columns.
 */
#include "help_layout.h"

#include <sstream>

namespace {

constexpr std::size_t kHelpColumn = 26;
constexpr std::size_t kLineWidth = 79;

// The text in lines of at most kLineWidth columns, each but the first indented to `indent`.
std::string wrapped(const std::string& text, std::size_t first_column,
                    std::size_t indent = kHelpColumn) {
    std::istringstream words(text);
    std::string out;
    std::string word;
    std::size_t column = first_column;
    bool line_start = true;
    while (words >> word) {
        // A word that would pass column 79 starts a new line, but the first word of a line is
        // always written, so an overlong word still appears whole.
        if (!line_start && column + 1 + word.size() > kLineWidth) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            line_start = true;
        }
        if (!line_start) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        line_start = false;
    }
    return out + "\n";
}

} // namespace

std::string format_options(const std::vector<OptionSpec>& options) {
    std::string text;
    for (const OptionSpec& option : options) {
        std::string head = "  " + option.name;
        if (!option.value.empty())
            head += " " + option.value;
        // A head that would leave fewer than two spaces before column 26 gets its own line, e.g. a
        // 25-character head (25 + 2 > 26), and the help then starts at column 26 on the next line.
        if (head.size() + 2 > kHelpColumn) {
            text += head + "\n" + std::string(kHelpColumn, ' ');
        } else {
            head.resize(kHelpColumn, ' ');
            text += head;
        }
        text += wrapped(option.help, kHelpColumn);
    }
    return text;
}

std::string wrap_paragraph(const std::string& text, std::size_t indent) {
    return std::string(indent, ' ') + wrapped(text, indent, indent);
}
