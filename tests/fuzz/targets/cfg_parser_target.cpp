#include "cfg_text.h"
#include "fuzz_check.h"
#include "fuzz_targets.h"

#include <string>
#include <vector>

namespace {

// The forms GeneralParser::Set_ParserNode can replace; a byte array is never written back.
bool replaceable(const ParserNode& node) {
    return node.type != PNT_BYTES;
}

bool same_value(const ParserNode& a, const ParserNode& b) {
    // A boolean keeps its truth, not its word ("xyes" is written back as "false").
    return a.key == b.key && a.type == b.type && a.number == b.number && a.comments == b.comments &&
           (a.type != PNT_STRING || a.text == b.text);
}

} // namespace

int kvl_fuzz_cfg_parser(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const CfgDocument doc = parse_cfg_document(text);
    for (const ParserNode& node : doc.nodes)
        KVL_FUZZ_CHECK(node.type != PNT_NONE);

    // A file nobody changed is written back byte for byte.
    KVL_FUZZ_CHECK(render_cfg_document(doc, std::vector<bool>(doc.nodes.size(), false)) == text);

    // Every value written back as a changed one reads back as the same value, in the same key.
    std::vector<bool> changed(doc.nodes.size());
    for (std::size_t i = 0; i < doc.nodes.size(); ++i)
        changed[i] = replaceable(doc.nodes[i]);
    const CfgDocument again = parse_cfg_document(render_cfg_document(doc, changed));
    KVL_FUZZ_CHECK(again.nodes.size() == doc.nodes.size());
    for (std::size_t i = 0; i < doc.nodes.size(); ++i)
        KVL_FUZZ_CHECK(!changed[i] || same_value(doc.nodes[i], again.nodes[i]));
    return 0;
}
