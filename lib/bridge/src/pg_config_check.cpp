#include "pg_config_check.h"

#include "generalparser.h"
#include "pg_element.h"
#include "pgparam_table.h"
#include "serial_increment.h"

#include <stdexcept>

namespace {

constexpr std::uint32_t kMaxNumberWidth = 8;

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

bool form_fits_row(const ParserNode& node, const PGParamEntry& row) {
    switch (row.type) {
    case PGP_PHY_TABLE:
    case PGP_BYTES:
        return node.type == PNT_BYTES;
    case PGP_USB_STRING:
    case PGP_ASCII:
        return node.type == PNT_STRING;
    default:
        return true; // a number takes any node's number
    }
}

const char* form_name(const PGParamEntry& row) {
    switch (row.type) {
    case PGP_PHY_TABLE:
    case PGP_BYTES:
        return "hex bytes separated by spaces";
    case PGP_USB_STRING:
    case PGP_ASCII:
        return "a text in double quotes";
    default:
        return "a number";
    }
}

std::string check_number(const ParserNode& node, const PGParamEntry& row, const std::string& line) {
    if (node.type != PNT_DEC && node.type != PNT_HEX)
        return {};
    if (node.out_of_range)
        return quoted(line) + ": the number does not fit 64 bits";
    if (node.type == PNT_DEC && static_cast<std::int64_t>(node.number) < 0)
        return quoted(line) + ": a negative number does not fit the page";
    if (row.width < kMaxNumberWidth && node.number >> (8 * row.width) != 0)
        return quoted(line) + ": the number does not fit its " + std::to_string(row.width) +
               " byte" + (row.width == 1 ? "" : "s") + " in the page";
    return {};
}

std::string check_serial(const GeneralParser& parser, const PGParamTable& table,
                         const PgConfigRequirements& needs) {
    const std::string key = table.key_of(pg_tag::kSerial);
    std::string text;
    if (!parser.Extract_KeyValue(key, text))
        return needs.need_serial ? "the configuration has no " + key + " text" : std::string();

    if (needs.increment_serial) {
        if (text.empty())
            return key + " is empty, so serial increment would give every device the same serial";
        try {
            if (!serial_text_has_counter(text))
                return key + " " + quoted(text) +
                       " has no counter (\"+\" and digits), so serial increment would give every "
                       "device the same serial";
            increment_serial_text(text, 1);
        } catch (const std::exception& e) {
            return key + " " + quoted(text) + ": " + e.what();
        }
    }
    const std::size_t width_chars = table.width_of(pg_tag::kSerial) / 2;
    const std::string page_text = serial_page_text(text);
    if (page_text.size() > width_chars)
        return key + " " + quoted(text) + " is " + std::to_string(page_text.size()) +
               " characters in the page, but the page holds " + std::to_string(width_chars) +
               ": the serial would be cut and could repeat";
    return {};
}

} // namespace

std::string check_pg_config(const std::string& cfg_path, const PgConfigRequirements& needs) {
    GeneralParser parser;
    if (!parser.Read_CfgFile(cfg_path))
        return "configuration file " + quoted(cfg_path) + " cannot be read";
    PGParamTable table;
    if (needs.fw_major != 0)
        table.apply_fw_version_widths(needs.fw_major, needs.fw_minor, needs.fw_third);

    std::string reason;
    const CfgDocument& doc = parser.document();
    for (const PGParamEntry& row : table.rows()) {
        for (const CfgLine& line : doc.lines) {
            if (!line.key_line || doc.key(line) != row.key)
                continue;
            const std::string text(doc.line_text(line));
            if (line.node == CfgLine::kNoNode) {
                reason = row.key + ": the value in " + quoted(text) + " cannot be read";
                break;
            }
            const ParserNode& node = doc.nodes[line.node];
            if (!form_fits_row(node, row)) {
                reason = row.key + " must be " + form_name(row) + " (" + quoted(text) + ")";
                break;
            }
            if (row.type == PGP_NUMBER && !(reason = check_number(node, row, text)).empty())
                break;
        }
        if (!reason.empty())
            break;
    }
    if (reason.empty())
        reason = check_serial(parser, table, needs);
    return reason.empty() ? reason : "configuration file " + quoted(cfg_path) + ": " + reason;
}
