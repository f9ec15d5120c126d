#include "cfg_value_form.h"
#include "cfg_value_regex.h"
#include "fuzz_check.h"
#include "fuzz_targets.h"

#include <string>

namespace {

// The regex oracle recurses per character: only short values are checked against it.
constexpr std::size_t kRegexCheckLimit = 64;

} // namespace

int kvl_fuzz_cfg_value(const std::uint8_t* data, std::size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);

    ParserNode node;
    const bool has_form = classify_cfg_value(value, &node);
    if (size <= kRegexCheckLimit)
        KVL_FUZZ_CHECK(node.type == testing_support::cfg_value_form_by_regex(value));
    if (!has_form)
        return 0;

    // What a value is written back as reads back as the same form and value; a line's value is
    // read trimmed.
    ParserNode again;
    KVL_FUZZ_CHECK(classify_cfg_value(trim_cfg_spaces(format_cfg_value(node)), &again));
    KVL_FUZZ_CHECK(again.type == node.type);
    KVL_FUZZ_CHECK(again.number == node.number);
    KVL_FUZZ_CHECK(again.bytes == node.bytes);
    KVL_FUZZ_CHECK(node.type != PNT_STRING || again.text == node.text);
    return 0;
}
