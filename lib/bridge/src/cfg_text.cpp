#include "cfg_text.h"

#include "cfg_value_form.h"

namespace {

constexpr const char* kLineEnd = "\r\n";

bool is_comment_line(const std::string& line) {
    return line.empty() || line[0] == ';';
}

} // namespace

std::vector<ParserNode> parse_cfg_text(const std::string& text) {
    std::vector<ParserNode> nodes;
    std::vector<std::string> pending;

    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();

        if (is_comment_line(line)) {
            pending.push_back(std::move(line));
            continue;
        }
        const std::size_t key_begin = line.find_first_not_of('=');
        if (key_begin == std::string::npos)
            continue; // "=" only: the comments stay pending for the next key line
        const std::size_t eq = line.find('=', key_begin);
        ParserNode node;
        node.key = trim_cfg_spaces(line.substr(key_begin, eq - key_begin));
        std::string value;
        if (eq != std::string::npos) {
            const std::size_t value_end = line.find('\r', eq + 1);
            value = line.substr(eq + 1, value_end == std::string::npos ? std::string::npos
                                                                       : value_end - eq - 1);
        }
        if (classify_cfg_value(trim_cfg_spaces(value), &node)) {
            node.comments = std::move(pending);
            nodes.push_back(std::move(node));
        }
        pending.clear();
    }
    return nodes;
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
