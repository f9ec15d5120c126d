#pragma once
// The text of a configuration file as nodes, and back. No files, no locks: GeneralParser adds
// those; the fuzz target and tests use these directly.

#include "parser_node.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One line of a configuration file, as positions in its document's text, so that a file can be
// written back with every line the program did not change kept byte for byte, and so that a
// read copies no line.
struct CfgLine {
    static constexpr std::size_t kNoNode = static_cast<std::size_t>(-1);

    std::size_t begin = 0;      // where the line starts
    std::size_t end = 0;        // where its text ends, before its line end
    std::size_t ending_end = 0; // past its line end ("\r\n", "\n", or none for a last line)
    bool key_line = false;
    std::size_t key_begin = 0;   // key lines: where the key starts, trimmed as a node carries it
    std::size_t key_end = 0;     // and where it ends
    std::size_t node = kNoNode;  // key lines that made a node: its index
    std::size_t value_begin = 0; // nodes: where the trimmed value starts
    std::size_t value_end = 0;   // and where it ends
};

// A parsed file: its text, its lines and the nodes they made, in file order.
struct CfgDocument {
    std::string text;
    std::vector<CfgLine> lines;
    std::vector<ParserNode> nodes;

    // A line without its line end.
    std::string_view line_text(const CfgLine& line) const {
        return std::string_view(text).substr(line.begin, line.end - line.begin);
    }
    std::string_view key(const CfgLine& line) const {
        return std::string_view(text).substr(line.key_begin, line.key_end - line.key_begin);
    }
};

// Lines end at LF; one CR before the LF belongs to the line end. Empty lines and lines starting
// with ";" are kept as comments of the next node. A key line is split at its first "=" after any
// leading "=" characters; lines whose value has no form make no node and drop the pending
// comments; lines of "=" only are skipped. A UTF-8 byte-order mark before the first line is not
// part of its key. Never fails: any byte sequence gives a document.
CfgDocument parse_cfg_document(std::string text);

// The nodes of parse_cfg_document.
std::vector<ParserNode> parse_cfg_text(const std::string& text);

// Each node's comments, then "key = value", every line ended by CR LF.
std::string render_cfg_text(const std::vector<ParserNode>& nodes);

// The document's lines as they were read, except that the value of every line whose node is
// marked in `changed` (indexed like the document's nodes) is replaced by that node's value; the
// rest of such a line, its key, spacing and line end, stays.
std::string render_cfg_document(const CfgDocument& doc, const std::vector<bool>& changed);
