/*
 * Classifies a configuration value by searching it with five regular expressions in a fixed order;
 * the first one that finds a match names the form, else PNT_NONE.
 */
#include "cfg_value_regex.h"

#include <regex>

namespace testing_support {

ParserNodeType cfg_value_form_by_regex(const std::string& v) {
    using std::regex;
    static const regex str("\"([^\"]*)\"", regex::ECMAScript);
    static const regex bytes("([0-9a-f][0-9a-f][ ]+)+[0-9a-f][0-9a-f]",
                             regex::ECMAScript | regex::icase);
    // Tried before decimal, which would also find the 0 in 0x1f.
    static const regex hex("0x[0-9a-f]+", regex::ECMAScript | regex::icase);
    static const regex dec("[.]?[0-9]+", regex::ECMAScript);
    static const regex boolean(
        "[ ]*(?!\")((y(?:es)?|(true)|(on))|(n(?:o)?|(false)|(off))){1}(?!\")[ ]*",
        regex::ECMAScript | regex::icase);
    if (std::regex_search(v, str))
        return PNT_STRING;
    if (std::regex_search(v, bytes))
        return PNT_BYTES;
    if (std::regex_search(v, hex))
        return PNT_HEX;
    // These are searches, not full matches, so a digit anywhere, as in abc1, gives PNT_DEC.
    if (std::regex_search(v, dec))
        return PNT_DEC;
    if (std::regex_search(v, boolean))
        return PNT_BOOL;
    return PNT_NONE;
}

} // namespace testing_support
