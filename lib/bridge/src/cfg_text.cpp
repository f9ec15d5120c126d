#include "cfg_text.h"

#include "cfg_value_form.h"

namespace {

constexpr const char* kLineEnd = "\r\n";
constexpr const char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr std::size_t kUtf8BomSize = 3;

bool is_comment_line(const std::string& line) {
    return line.empty() || line[0] == ';';
}

// Splits the text into lines with their ends; a CR right before the LF belongs to the end.
std::vector<CfgLine> split_lines(const std::string& text) {
    std::vector<CfgLine> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        CfgLine line;
        if (end == std::string::npos) {
            line.text = text.substr(pos);
            pos = text.size();
        } else {
            line.text = text.substr(pos, end - pos);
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
    std::vector<std::string> pending;

    for (std::size_t i = 0; i < doc.lines.size(); ++i) {
        CfgLine& raw = doc.lines[i];
        // The mark belongs to the file, not to the first key.
        const std::size_t start =
            (i == 0 && raw.text.compare(0, kUtf8BomSize, kUtf8Bom) == 0) ? kUtf8BomSize : 0;
        const std::string line = raw.text.substr(start);

        if (is_comment_line(line)) {
            pending.push_back(line);
            continue;
        }
        const std::size_t key_begin = line.find_first_not_of('=');
        if (key_begin == std::string::npos)
            continue; // "=" only: the comments stay pending for the next key line
        const std::size_t eq = line.find('=', key_begin);
        ParserNode node;
        node.key = trim_cfg_spaces(line.substr(key_begin, eq - key_begin));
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
        const std::string value = line.substr(value_begin, value_end - value_begin);
        if (classify_cfg_value(value, &node)) {
            node.comments = std::move(pending);
            raw.node = doc.nodes.size();
            raw.value_begin = start + value_begin;
            raw.value_end = start + value_end;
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
