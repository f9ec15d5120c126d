/*
 * Classifies a configuration value as a string, byte list, hex number, decimal number or boolean,
 * fills a ParserNode with it, and turns a node back into text. The forms are tested in that order,
 * and the first one found anywhere in the value wins. Because forms are searched for rather than
 * matched whole, the order decides the result: a quoted 0x10 is a string, while "a 0x10" is hex.
 */
#include "cfg_value_form.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <locale>

// The forms are the searches of these ECMAScript patterns, written out by hand so that values of
// any length are classified in linear time and without recursion:
//   string  "([^"]*)"                                   (case counts)
//   bytes   ([0-9a-f][0-9a-f][ ]+)+[0-9a-f][0-9a-f]     (case ignored)
//   hex     0x[0-9a-f]+                                 (case ignored)
//   decimal [.]?[0-9]+
//   boolean [ ]*(?!")((y(?:es)?|(true)|(on))|(n(?:o)?|(false)|(off))){1}(?!")[ ]*  (case ignored)

namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_dec_digit(char c) {
    return c >= '0' && c <= '9';
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only meaningful for a character that passed is_hex_digit.
unsigned hex_value(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    return static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
}

bool has_quoted_text(const std::string& v) {
    const auto first = v.find('"');
    return first != std::string::npos && v.find('"', first + 1) != std::string::npos;
}

// One repetition of the group suffices: a match with k groups ends in a match with one group,
// that is a run of spaces with two hex digits on either side, so the search goes from space to
// space.
bool has_byte_groups(const std::string& v) {
    // After each check the search resumes past the run of spaces: "ab  cd" matches, "a bc" does
    // not.
    for (std::size_t run = v.find(' '); run != std::string::npos; run = v.find(' ', run)) {
        const std::size_t after = v.find_first_not_of(' ', run);
        if (after == std::string::npos)
            return false;
        if (run >= 2 && is_hex_digit(v[run - 2]) && is_hex_digit(v[run - 1]) &&
            after + 1 < v.size() && is_hex_digit(v[after]) && is_hex_digit(v[after + 1]))
            return true;
        run = after;
    }
    return false;
}

bool has_hex_prefix_number(const std::string& v) {
    for (std::size_t zero = v.find('0'); zero != std::string::npos; zero = v.find('0', zero + 1)) {
        // Any '0' followed by x or X and a hex digit counts, so "val 0X1f" qualifies and a bare
        // "0x" does not.
        if (zero + 2 < v.size() && ascii_lower(v[zero + 1]) == 'x' && is_hex_digit(v[zero + 2]))
            return true;
    }
    return false;
}

bool has_digit(const std::string& v) {
    for (char c : v) {
        if (is_dec_digit(c))
            return true;
    }
    return false;
}

bool matches_word_at(const std::string& v, std::size_t pos, const char* word) {
    std::size_t k = 0;
    for (; word[k] != '\0'; ++k) {
        if (pos + k >= v.size() || ascii_lower(v[pos + k]) != word[k])
            return false;
    }
    // The word must not be followed by a double quote.
    return pos + k >= v.size() || v[pos + k] != '"';
}

bool has_bool_word(const std::string& v) {
    static const char* const kWords[] = {"yes", "y", "true", "on", "no", "n", "false", "off"};
    // A word may sit inside a longer one: in "any" the "n" matches, so "any" classifies as boolean
    // false.
    for (std::size_t i = 0; i < v.size(); ++i) {
        const char first = ascii_lower(v[i]);
        if (first != 'y' && first != 't' && first != 'o' && first != 'n' && first != 'f')
            continue;
        for (const char* word : kWords) {
            if (matches_word_at(v, i, word))
                return true;
        }
    }
    return false;
}

std::vector<std::uint8_t> read_byte_groups(const std::string& v) {
    std::vector<std::uint8_t> bytes;
    std::size_t pos = 0;
    while (pos < v.size()) {
        // Pieces are split at single spaces, and empty pieces between repeated spaces are skipped.
        // strtoull reads each piece as base 16 and the cast keeps the low eight bits, so "1ff"
        // becomes 0xff and "zz" becomes 0.
        const std::size_t end = std::min(v.find(' ', pos), v.size());
        if (end > pos) {
            const std::string piece = v.substr(pos, end - pos);
            bytes.push_back(static_cast<std::uint8_t>(std::strtoull(piece.c_str(), nullptr, 16)));
        }
        pos = end + 1;
    }
    return bytes;
}

std::string lower_in_user_locale(std::string text) {
    const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
    ctype.tolower(&text[0], &text[0] + text.size());
    return text;
}

} // namespace

// Trims only the space character, not tabs; a value of spaces alone gives an empty string.
std::string trim_cfg_spaces(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::uint64_t read_cfg_hex_number(const std::string& value) {
    const auto x = value.find('x');
    if (x == std::string::npos)
        return 0;
    // Spaces between the x and the digits are allowed, so "0x 1f" reads as 0x1f.
    const auto begin = value.find_first_not_of(' ', x + 1);
    if (begin == std::string::npos)
        return 0;
    const auto end = std::min(value.find(' ', begin), value.size());
    std::uint64_t number = 0;
    std::uint64_t weight = 1; // becomes 0 past the sixteenth digit: those fall outside 64 bits
    // Digits are summed from the right until a non-hex character: "0x1F" gives 15 + 1*16 = 31, and
    // "0x1g2" gives 2.
    for (std::size_t i = end; i-- > begin;) {
        if (!is_hex_digit(value[i]))
            break;
        number += weight * hex_value(value[i]);
        weight *= 16;
    }
    return number;
}

bool cfg_hex_number_overflows(const std::string& value) {
    const auto x = value.find('x');
    if (x == std::string::npos)
        return false;
    const auto begin = value.find_first_not_of(' ', x + 1);
    if (begin == std::string::npos)
        return false;
    const auto end = std::min(value.find(' ', begin), value.size());
    std::size_t significant = 0;
    bool leading = true;
    std::size_t first = end;
    // Takes the same span that read_cfg_hex_number reads and counts the digits after the leading
    // zeros. Seventeen significant digits overflow, while leading zeros of any length do not.
    while (first > begin && is_hex_digit(value[first - 1]))
        --first;
    for (std::size_t i = first; i < end; ++i) {
        leading = leading && value[i] == '0';
        if (!leading)
            ++significant;
    }
    return significant > 16;
}

bool classify_cfg_value(const std::string& value, ParserNode* node) {
    // Every field is reset, so a reused node carries nothing from an earlier value.
    node->type = PNT_NONE;
    node->bytes.clear();
    node->number = 0;
    node->text.clear();
    node->out_of_range = false;

    if (has_quoted_text(value)) {
        const auto first = value.find('"');
        const auto last = value.rfind('"');
        node->type = PNT_STRING;
        // The text runs from the first quote to the last and may contain quotes itself: "a"b"
        // gives a"b.
        node->text = value.substr(first + 1, last - first - 1);
    } else if (has_byte_groups(value)) {
        node->type = PNT_BYTES;
        node->bytes = read_byte_groups(value);
    } else if (has_hex_prefix_number(value)) {
        node->type = PNT_HEX;
        node->number = read_cfg_hex_number(value);
        node->out_of_range = cfg_hex_number_overflows(value);
    } else if (has_digit(value)) {
        node->type = PNT_DEC;
        // Signed 64-bit, kept as its two's-complement pattern; a number beyond that range is
        // marked so that no caller mistakes the clamped value for what the file says.
        errno = 0;
        // strtoll reads only a number at the start, after whitespace and an optional sign, so "12
        // ms" gives 12 and "v 12" gives 0.
        const long long number = std::strtoll(value.c_str(), nullptr, 10);
        node->out_of_range = errno == ERANGE;
        // -1 is stored as all ones; format_cfg_value casts it back to print -1.
        node->number = static_cast<std::uint64_t>(static_cast<std::int64_t>(number));
    } else if (has_bool_word(value)) {
        node->type = PNT_BOOL;
        node->text = lower_in_user_locale(trim_cfg_spaces(value));
        const std::string& t = node->text;
        // Any other text gives 0, including the whole trimmed value when a word was only found
        // inside it.
        node->number = (t == "true" || t == "yes" || t == "on" || t == "y") ? 1 : 0;
    }
    return node->type != PNT_NONE;
}

std::string format_cfg_value(const ParserNode& node) {
    char buf[32];
    switch (node.type) {
    case PNT_BYTES: {
        std::string out;
        for (std::uint8_t b : node.bytes) {
            // Each byte is followed by a space, so {0x0a, 0xff} becomes "0a ff " with a trailing
            // space.
            std::snprintf(buf, sizeof buf, "%02x ", b);
            out += buf;
        }
        return out;
    }
    case PNT_HEX:
        // Lowercase and unpadded: 31 prints as 0x1f, whatever case or leading zeros the file had.
        std::snprintf(buf, sizeof buf, "0x%" PRIx64, node.number);
        return buf;
    case PNT_DEC:
        return std::to_string(static_cast<std::int64_t>(node.number));
    case PNT_STRING:
        return '"' + node.text + '"';
    case PNT_BOOL: {
        const bool set = node.number != 0;
        const std::string& t = node.text;
        // The word family the file used is kept when the value flips, so "on" set to 0 prints
        // "off"; any other text prints true or false.
        if (t == "y" || t == "n")
            return set ? "y" : "n";
        if (t == "yes" || t == "no")
            return set ? "yes" : "no";
        if (t == "on" || t == "off")
            return set ? "on" : "off";
        return set ? "true" : "false";
    }
    case PNT_NONE:
        break;
    }
    return {};
}
