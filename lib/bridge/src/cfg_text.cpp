/*
 * Parses configuration text into nodes of key, typed value and the comment lines above it. It also
 * records each line's offsets in the text, so render_cfg_document can rewrite only the changed
 * values and copy everything else byte for byte. render_cfg_text instead writes the nodes out
 * anew.
 */
#include "cfg_text.h"

#include "cfg_value_form.h"

#include <string_view>

namespace {

constexpr const char* kLineEnd = "\r\n";
constexpr const char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr std::size_t kUtf8BomSize = 3;

// Splits the text into lines with their ends; a CR right before the LF belongs to the end.
std::vector<CfgLine> split_lines(std::string_view text) {
    // The LF count plus one bounds the number of lines, so the vector never grows while it is
    // filled.
    std::size_t count = 1;
    for (std::size_t lf = text.find('\n'); lf != std::string_view::npos;
         lf = text.find('\n', lf + 1))
        ++count;
    std::vector<CfgLine> lines;
    lines.reserve(count);
    std::size_t pos = 0;
    while (pos < text.size()) {
        CfgLine line;
        line.begin = pos;
        const std::size_t lf = text.find('\n', pos);
        if (lf == std::string_view::npos) {
            line.end = text.size();
            line.ending_end = text.size();
        } else {
            // For "ab\r\n" at offset 0, lf is 3, end is 2 and ending_end is 4; a CR that is not
            // right before the LF stays in the line.
            line.end = lf > pos && text[lf - 1] == '\r' ? lf - 1 : lf;
            line.ending_end = lf + 1;
        }
        pos = line.ending_end;
        lines.push_back(line);
    }
    return lines;
}

std::size_t first_not_space(const std::string& text, std::size_t from, std::size_t to) {
    while (from < to && text[from] == ' ')
        ++from;
    return from;
}

std::size_t last_not_space_end(const std::string& text, std::size_t from, std::size_t to) {
    while (to > from && text[to - 1] == ' ')
        --to;
    return to;
}

// The first `c` in [from, to), or `to`.
std::size_t find_in(std::string_view text, char c, std::size_t from, std::size_t to) {
    const std::size_t at = text.substr(0, to).find(c, from);
    return at == std::string_view::npos ? to : at;
}

} // namespace

CfgDocument parse_cfg_document(std::string text) {
    CfgDocument doc;
    doc.text = std::move(text);
    const std::string& t = doc.text;
    doc.lines = split_lines(t);
    doc.nodes.reserve(doc.lines.size()); // at most one per line
    std::vector<std::string> pending;
    std::string value; // one buffer for every line's value

    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        CfgLine& line = doc.lines[i];
        // The mark belongs to the file, not to the first key.
        const bool bom =
            i == 0 && line.end >= kUtf8BomSize && t.compare(0, kUtf8BomSize, kUtf8Bom) == 0;
        // Only the first line is checked for the mark, and its three bytes are skipped before the
        // key search starts.
        const std::size_t start = line.begin + (bom ? kUtf8BomSize : 0);

        // Empty lines and lines starting with ';' are held as comments for the next node; a line
        // of spaces is not empty and goes on as a key line.
        if (start >= line.end || t[start] == ';') {
            pending.emplace_back(t, start, line.end - start);
            continue;
        }
        std::size_t key_begin = start;
        // Leading '=' signs are skipped, so "==a=1" gives key "a" and value "1".
        while (key_begin < line.end && t[key_begin] == '=')
            ++key_begin;
        if (key_begin == line.end)
            continue; // "=" only: the comments stay pending for the next key line
        const std::size_t eq = find_in(t, '=', key_begin, line.end);
        // Trimmed of spaces as trim_cfg_spaces does: a key of spaces only becomes empty.
        line.key_line = true;
        line.key_begin = first_not_space(t, key_begin, eq);
        line.key_end = last_not_space_end(t, line.key_begin, eq);
        std::size_t value_begin = line.end;
        std::size_t value_end = line.end;
        if (eq != line.end) {
            // A stray CR inside the line ends the value, so "k = 5\rx" yields "5".
            const std::size_t cr = find_in(t, '\r', eq + 1, line.end);
            value_begin = first_not_space(t, eq + 1, cr);
            value_end = last_not_space_end(t, value_begin, cr);
        }
        value.assign(t, value_begin, value_end - value_begin);
        ParserNode node;
        // A value in no known form makes no node, and the comments pending for it are dropped
        // below.
        if (classify_cfg_value(value, &node)) {
            node.key.assign(t, line.key_begin, line.key_end - line.key_begin);
            node.comments = std::move(pending);
            line.node = doc.nodes.size();
            line.value_begin = value_begin;
            line.value_end = value_end;
            doc.nodes.push_back(std::move(node));
        }
        pending.clear();
    }
    return doc;
}

std::vector<ParserNode> parse_cfg_text(const std::string& text) {
    return parse_cfg_document(text).nodes;
}

std::string render_cfg_text(const std::vector<ParserNode>& nodes) {
    std::string out;
    for (const ParserNode& node : nodes) {
        for (const std::string& comment : node.comments) {
            out += comment;
            out += kLineEnd;
        }
        // Every node is written as key, " = ", value and CRLF, so the original spacing, a byte
        // order mark, lines that made no node and comments after the last node are not kept.
        out += node.key;
        out += " = ";
        out += format_cfg_value(node);
        out += kLineEnd;
    }
    return out;
}

std::string render_cfg_document(const CfgDocument& doc, const std::vector<bool>& changed) {
    std::string out;
    out.reserve(doc.text.size());
    for (const CfgLine& line : doc.lines) {
        // Lines without a node, and nodes whose changed entry is false or missing, are copied
        // verbatim.
        const bool replace = line.node != CfgLine::kNoNode && line.node < doc.nodes.size() &&
                             line.node < changed.size() && changed[line.node];
        if (replace) {
            // For "k = 10\r\n" with the value at 4 to 6, "k = " is copied, then the new value,
            // then "\r\n".
            out.append(doc.text, line.begin, line.value_begin - line.begin);
            out += format_cfg_value(doc.nodes[line.node]);
            out.append(doc.text, line.value_end, line.ending_end - line.value_end);
        } else {
            out.append(doc.text, line.begin, line.ending_end - line.begin);
        }
    }
    return out;
}
