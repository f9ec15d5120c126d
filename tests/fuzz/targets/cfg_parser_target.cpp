#include "cfg_text.h"
#include "cfg_value_form.h"
#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "serial_increment.h"

#include <regex>
#include <string>

namespace {

// The value forms as the regular expressions define them; only for short values, since the
// library's regex engine recurses per character.
ParserNodeType classify_by_regex(const std::string& v) {
    using std::regex;
    static const regex str("\"([^\"]*)\"", regex::ECMAScript);
    static const regex bytes("([0-9a-f][0-9a-f][ ]+)+[0-9a-f][0-9a-f]",
                             regex::ECMAScript | regex::icase);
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
    if (std::regex_search(v, dec))
        return PNT_DEC;
    if (std::regex_search(v, boolean))
        return PNT_BOOL;
    return PNT_NONE;
}

constexpr std::size_t kRegexCheckLimit = 64;

} // namespace

int kvl_fuzz_cfg_parser(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const auto nodes = parse_cfg_text(text);
    const std::string written = render_cfg_text(nodes);
    bool key_reads_as_comment = false;
    for (const ParserNode& node : nodes) {
        KVL_FUZZ_CHECK(node.type != PNT_NONE);
        // A key whose first character is ";" (from a line " ;KEY = 1") is written where it
        // reads back as a comment; the only text that does not survive a second round.
        key_reads_as_comment |= !node.key.empty() && node.key[0] == ';';
    }
    if (!key_reads_as_comment)
        KVL_FUZZ_CHECK(render_cfg_text(parse_cfg_text(written)) == written);

    if (size <= kRegexCheckLimit) {
        ParserNode node;
        classify_cfg_value(text, &node);
        KVL_FUZZ_CHECK(node.type == classify_by_regex(text));
    }

    try {
        const std::string next = increment_serial_text(text, 1);
        // Counters keep their width and segments their order: only a trailing "+" goes.
        std::string trimmed = text;
        if (!trimmed.empty() && trimmed.back() == '+')
            trimmed.pop_back();
        KVL_FUZZ_CHECK(next.size() == trimmed.size());
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    } catch (const SerialCounterExhausted&) {
    }
    return 0;
}
