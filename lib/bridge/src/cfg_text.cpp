#include "cfg_text.h"

#include "cfg_value_form.h"

#include <algorithm>

namespace {

constexpr const char* kLineEnd = "\r\n";
constexpr const char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr std::size_t kUtf8BomSize = 3;

// A line read from `start` (past a byte-order mark) on.
bool is_comment_line(const std::string& line, std::size_t start) {
    return start >= line.size() || line[start] == ';';
}

// Splits the text into lines with their ends; a CR right before the LF belongs to the end.
std::vector<CfgLine> split_lines(const std::string& text) {
    std::vector<CfgLine> lines;
    lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        CfgLine line;
        if (end == std::string::npos) {
            line.text.assign(text, pos, std::string::npos);
            pos = text.size();
        } else {
            line.text.assign(text, pos, end - pos);
            line.ending = "\n";
            pos = end + 1;
        }
        if (!line.text.empty() && line.text.back() == '\r' && !line.ending.empty()) {
            line.text.pop_back();
            line.ending = kLineEnd;
        }
        lines.push_back(std::move(line));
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

} // namespace

CfgDocument parse_cfg_document(const std::string& text) {
    CfgDocument doc;
    doc.lines = split_lines(text);
    doc.nodes.reserve(doc.lines.size()); // at most one per line
    std::vector<std::string> pending;
    std::string value; // one buffer for every line's value

    // Positions are taken in the line's own text, so that no line is copied to be read.
    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        CfgLine& raw = doc.lines[i];
        const std::string& line = raw.text;
        // The mark belongs to the file, not to the first key.
        const std::size_t start =
            (i == 0 && line.compare(0, kUtf8BomSize, kUtf8Bom) == 0) ? kUtf8BomSize : 0;

        if (is_comment_line(line, start)) {
            pending.emplace_back(line, start);
            continue;
        }
        const std::size_t key_begin = line.find_first_not_of('=', start);
        if (key_begin == std::string::npos)
            continue; // "=" only: the comments stay pending for the next key line
        const std::size_t eq = line.find('=', key_begin);
        const std::size_t key_end = eq == std::string::npos ? line.size() : eq;
        // Trimmed of spaces as trim_cfg_spaces does: a key of spaces only becomes empty.
        const std::size_t key_first = first_not_space(line, key_begin, key_end);
        const std::size_t key_last = last_not_space_end(line, key_first, key_end);
        ParserNode node;
        node.key.assign(line, key_first, key_last - key_first);
        raw.key_line = true;
        raw.key = node.key;
        std::size_t value_begin = line.size();
        std::size_t value_end = line.size();
        if (eq != std::string::npos) {
            const std::size_t cr = line.find('\r', eq + 1);
            const std::size_t end = cr == std::string::npos ? line.size() : cr;
            value_begin = first_not_space(line, eq + 1, end);
            value_end = last_not_space_end(line, value_begin, end);
        }
        value.assign(line, value_begin, value_end - value_begin);
        if (classify_cfg_value(value, &node)) {
            node.comments = std::move(pending);
            raw.node = doc.nodes.size();
            raw.value_begin = value_begin;
            raw.value_end = value_end;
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
        out += node.key;
        out += " = ";
        out += format_cfg_value(node);
        out += kLineEnd;
    }
    return out;
}

std::string render_cfg_document(const std::vector<CfgLine>& lines,
                                const std::vector<ParserNode>& nodes,
                                const std::vector<bool>& changed) {
    std::string out;
    for (const CfgLine& line : lines) {
        const bool replace = line.node != CfgLine::kNoNode && line.node < nodes.size() &&
                             line.node < changed.size() && changed[line.node];
        if (replace) {
            out.append(line.text, 0, line.value_begin);
            out += format_cfg_value(nodes[line.node]);
            out.append(line.text, line.value_end, std::string::npos);
        } else {
            out += line.text;
        }
        out += line.ending;
    }
    return out;
}
