#pragma once
// One key line of a configuration file (".cfg"), as GeneralParser holds it.

#include <cstdint>
#include <string>
#include <vector>

// Form of a configuration value; callers ask for a node of a given form by these numbers.
enum ParserNodeType : int {
    PNT_NONE = 0,   // matched no form: such a line makes no node
    PNT_BYTES = 1,  // two-digit hex groups separated by spaces: "01 02 ff"
    PNT_HEX = 2,    // hexadecimal number with the prefix 0x
    PNT_DEC = 3,    // decimal number
    PNT_STRING = 4, // text in double quotes
    PNT_BOOL = 5,   // boolean word: y, yes, true, on, n, no, false, off
};

struct ParserNode {
    std::string key; // left of the first "=", trimmed of spaces; case-sensitive
    ParserNodeType type = PNT_NONE;
    std::vector<std::uint8_t> bytes;   // PNT_BYTES only
    std::uint64_t number = 0;          // PNT_HEX, PNT_DEC, PNT_BOOL (1 or 0); 0 otherwise
    std::string text;                  // PNT_STRING: without quotes; PNT_BOOL: the word, lower case
    std::vector<std::string> comments; // blank and ";" lines directly above, without line ends
    // PNT_DEC and PNT_HEX: the text holds a number that 64 bits cannot carry (a decimal outside
    // the signed 64-bit range, a hex number of more than 16 significant digits); `number` is
    // then the nearest value that fits (decimal) or the low 64 bits (hex).
    bool out_of_range = false;
};
