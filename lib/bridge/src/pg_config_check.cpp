/*
 * Checks a configuration file before pages are built from it. It returns an empty string when
 * every check passes, and otherwise the first reason found, prefixed with the quoted path.
 * check_pg_config parses the file into a local parser and row table and adjusts the SERIAL and
 * PRODUCT widths when a firmware major is given. It then runs the checks in a fixed order: raw
 * line texts, the form and range of each row's value, the serial text, and finally the file's hard
 * links. Once one check fails, none of the later ones run.
 */
#include "pg_config_check.h"

#include "generalparser.h"
#include "pg_element.h"
#include "pg_page.h"
#include "pgparam_table.h"
#include "serial_increment.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace {

// Widths of 8 bytes or more hold any 64-bit number, so check_number skips its fit test for them;
// shifting a 64-bit value by 64 would also be undefined.
constexpr std::uint32_t kMaxNumberWidth = 8;

std::string in_quotes(const std::string& text) {
    return "\"" + text + "\"";
}

// Rows that carry bytes (PHY tables and raw bytes) need a bytes node, and text rows need a quoted
// string node.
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

// Gives the wording for a failed form_fits_row; its cases pair with the cases there, so the two
// must change together.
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

// Only decimal and hex nodes are judged here; other node types yield no reason. A decimal whose
// top bit is set reads as negative after the cast to int64. Example: width 2 with 0x10000 gives
// 0x10000 >> 16 = 1, which is rejected, while 0xFFFF >> 16 = 0 passes.
std::string check_number(const ParserNode& node, const PGParamEntry& row, const std::string& line) {
    if (node.type != PNT_DEC && node.type != PNT_HEX)
        return {};
    if (node.out_of_range)
        return in_quotes(line) + ": the number does not fit 64 bits";
    if (node.type == PNT_DEC && static_cast<std::int64_t>(node.number) < 0)
        return in_quotes(line) + ": a negative number does not fit the page";
    if (row.width < kMaxNumberWidth && node.number >> (8 * row.width) != 0)
        return in_quotes(line) + ": the number does not fit its " + std::to_string(row.width) +
               " byte" + (row.width == 1 ? "" : "s") + " in the page";
    return {};
}

// A missing serial key fails only when needs.need_serial is set. When incrementing, the text must
// be non-empty and hold a counter. It must also survive a trial increment, whose result is not
// kept; only a throw matters. The page form of the text must then fit width/2 characters, two
// bytes per USB character. Example: width 62 holds 31 characters, and "ABC+0x0001" becomes
// "ABC0001", 7 characters.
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
                return key + " " + in_quotes(text) +
                       " has no counter (\"+\" and digits), so serial increment would give every "
                       "device the same serial";
            increment_serial_text(text, 1);
        } catch (const std::exception& e) {
            return key + " " + in_quotes(text) + ": " + e.what();
        }
    }
    const std::size_t width_chars = table.width_of(pg_tag::kSerial) / 2;
    const std::string page_text = serial_page_text(text);
    if (page_text.size() > width_chars)
        return key + " " + in_quotes(text) + " is " + std::to_string(page_text.size()) +
               " characters in the page, but the page holds " + std::to_string(width_chars) +
               ": the serial would be cut and could repeat";
    return {};
}

// The firmware finds the next element after count records: a count that does not match the
// records given, or a table cut to the row's width, leaves the rest of the page unreadable.
std::string check_phy_table(const ParserNode& node, const PGParamEntry& row,
                            const std::string& line) {
    const std::string where = row.key + " " + in_quotes(line);
    // Guards the read of the count byte below.
    if (node.bytes.empty())
        return where + ": a PHY table needs its count byte";
    const std::size_t record =
        row.tag == pg_tag::kU2Phy ? pg_page::kU2PhyRecordSize : pg_page::kU3PhyRecordSize;
    // Example: a count byte of 3 needs exactly kPhyRecordsOffset + 3 * record bytes on the line,
    // no more and no fewer.
    const std::size_t count = node.bytes[pg_page::kPhyCountOffset];
    const std::size_t expected = pg_page::kPhyRecordsOffset + count * record;
    if (node.bytes.size() != expected)
        return where + ": the count byte says " + std::to_string(count) + " records of " +
               std::to_string(record) + " bytes (" + std::to_string(expected) +
               " bytes with the count), but the line holds " + std::to_string(node.bytes.size());
    // The encoder cuts a PHY table longer than the row's width, so the size is checked against the
    // width as well.
    if (expected > row.width)
        return where + ": " + std::to_string(expected) + " bytes, but the page holds " +
               std::to_string(row.width);
    return {};
}

// The counter is written back by replacing the file: a second hard link would keep the old
// file and count on its own, handing out the same serials again.
std::string check_single_name(const std::string& cfg_path) {
    std::error_code ec;
    const std::uintmax_t links = std::filesystem::hard_link_count(cfg_path, ec);
    // If the link count cannot be read, this check passes; the file has already been read by then.
    if (ec || links <= 1)
        return {};
    return "the file has " + std::to_string(links) +
           " names (hard links); its serial counter would count apart under each";
}

// Turns a 0-based index into the 1-based number an operator sees in an editor.
std::string line_no(std::size_t index) {
    return "line " + std::to_string(index + 1);
}

// What the parser reads differently from what the operator sees: a NUL byte, which ends the text
// a C string carries; a key given twice, of which only the first counts; a quote inside a text
// (a comment after the value with quotes of its own becomes part of it); and a SERIAL that is
// not printable ASCII, which the page's USB string cannot carry as typed.
std::string check_line_texts(const CfgDocument& doc, const PGParamTable& table) {
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        // Every line is scanned for NUL before any key is looked at.
        if (doc.line_text(doc.lines[i]).find('\0') != std::string_view::npos)
            return line_no(i) + " holds a NUL byte";
    }
    for (const PGParamEntry& row : table.rows()) {
        std::size_t first = CfgLine::kNoNode;
        for (std::size_t i = 0; i < doc.lines.size(); ++i) {
            const CfgLine& line = doc.lines[i];
            if (!line.key_line || doc.key(line) != row.key)
                continue;
            // The first line that sets a key is remembered, and a second key line for the same row
            // fails at once.
            if (first != CfgLine::kNoNode)
                return row.key + " is set on " + line_no(first) + " and again on " + line_no(i) +
                       "; only one line may set it";
            first = i;
            // A line whose value did not parse still counts as the first setting; check_pg_config
            // reports it as unreadable.
            if (line.node == CfgLine::kNoNode)
                continue;
            const ParserNode& node = doc.nodes[line.node];
            if (node.type != PNT_STRING)
                continue;
            const std::string text(doc.line_text(line));
            if (node.text.find('"') != std::string::npos)
                return row.key + " on " + line_no(i) + " (" + in_quotes(text) +
                       "): a double quote inside the text; a comment after the value makes it "
                       "part of the value";
            // Printable means 0x20 to 0x7E. Only the SERIAL row is held to this rule.
            const bool printable = std::all_of(node.text.begin(), node.text.end(),
                                               [](char c) { return c >= 0x20 && c < 0x7F; });
            if (row.tag == pg_tag::kSerial && !printable)
                return row.key + " on " + line_no(i) + " (" + in_quotes(text) +
                       ") holds a character that is not printable ASCII";
        }
    }
    return {};
}

} // namespace

// The parse must succeed before any check runs. The table's widths start at their defaults and
// change only when fw_major is non-zero.
std::string check_pg_config(const std::string& cfg_path, const PgConfigRequirements& needs) {
    GeneralParser parser;
    if (!parser.Read_CfgFile(cfg_path))
        return "configuration file " + in_quotes(cfg_path) + " cannot be read";
    PGParamTable table;
    if (needs.fw_major != 0)
        table.apply_fw_version_widths(needs.fw_major, needs.fw_minor, needs.fw_third);

    const CfgDocument& doc = parser.document();
    // When the line-text checks fail, the row loop breaks on its first pass.
    std::string reason = check_line_texts(doc, table);
    for (const PGParamEntry& row : table.rows()) {
        if (!reason.empty())
            break;
        for (const CfgLine& line : doc.lines) {
            if (!line.key_line || doc.key(line) != row.key)
                continue;
            const std::string text(doc.line_text(line));
            if (line.node == CfgLine::kNoNode) {
                reason = row.key + ": the value in " + in_quotes(text) + " cannot be read";
                break;
            }
            const ParserNode& node = doc.nodes[line.node];
            if (!form_fits_row(node, row)) {
                reason = row.key + " must be " + form_name(row) + " (" + in_quotes(text) + ")";
                break;
            }
            // The assignment inside the test keeps the check's reason for the break below. USB
            // string and ASCII rows get no length check here; only SERIAL is measured, in
            // check_serial.
            if (row.type == PGP_NUMBER && !(reason = check_number(node, row, text)).empty())
                break;
            if (row.type == PGP_PHY_TABLE && !(reason = check_phy_table(node, row, text)).empty())
                break;
        }
        if (!reason.empty())
            break;
    }
    // The serial is checked only after every row has passed.
    if (reason.empty())
        reason = check_serial(parser, table, needs);
    // Hard links matter only when the counter will be written back.
    if (reason.empty() && needs.increment_serial)
        reason = check_single_name(cfg_path);
    return reason.empty() ? reason : "configuration file " + in_quotes(cfg_path) + ": " + reason;
}
