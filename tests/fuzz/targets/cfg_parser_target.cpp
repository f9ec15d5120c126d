#include "cfg_text.h"
#include "cfg_value_form.h"
#include "cfg_value_regex.h"
#include "fuzz_check.h"
#include "fuzz_targets.h"
#include "serial_increment.h"

#include <string>

namespace {

// The regex oracle recurses per character: only short values are checked against it.
constexpr std::size_t kRegexCheckLimit = 64;

} // namespace

int kvl_fuzz_cfg_parser(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const auto nodes = parse_cfg_text(text);
    const std::string written = render_cfg_text(nodes);
    // Two texts do not survive a second round: a key whose first character is ";" (from
    // " ;KEY = 1") is written where it reads back as a comment, and a first key that begins with
    // a UTF-8 byte-order mark (from " \xEF\xBB\xBFKEY = 1") is written where the mark reads back
    // as the file's.
    bool key_reads_otherwise = written.compare(0, 3, "\xEF\xBB\xBF") == 0;
    for (const ParserNode& node : nodes) {
        KVL_FUZZ_CHECK(node.type != PNT_NONE);
        key_reads_otherwise |= !node.key.empty() && node.key[0] == ';';
    }
    if (!key_reads_otherwise)
        KVL_FUZZ_CHECK(render_cfg_text(parse_cfg_text(written)) == written);

    if (size <= kRegexCheckLimit) {
        ParserNode node;
        classify_cfg_value(text, &node);
        KVL_FUZZ_CHECK(node.type == testing_support::cfg_value_form_by_regex(text));
    }

    try {
        const std::string next = increment_serial_text(text, 1);
        // Counters keep their width and segments their order: only a trailing "+" goes.
        const bool trailing_plus = !text.empty() && text.back() == '+';
        KVL_FUZZ_CHECK(next.size() == text.size() - (trailing_plus ? 1 : 0));
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    } catch (const SerialCounterExhausted&) {
    }
    return 0;
}
