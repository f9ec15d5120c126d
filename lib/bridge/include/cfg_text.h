#pragma once
// The text of a configuration file as nodes, and back. No files, no locks: GeneralParser adds
// those; the fuzz target and tests use these directly.

#include "parser_node.h"

#include <cstddef>
#include <string>
#include <vector>

// One line of a configuration file exactly as it stands, so that a file can be written back
// with every line the program did not change kept byte for byte.
struct CfgLine {
    static constexpr std::size_t kNoNode = static_cast<std::size_t>(-1);

    std::string text;   // without its line end
    std::string ending; // "\r\n", "\n", or "" for a last line without one
    bool key_line = false;
    std::string key;             // key lines: the key, as a node would carry it
    std::size_t node = kNoNode;  // key lines that made a node: its index
    std::size_t value_begin = 0; // nodes: where the trimmed value starts in `text`
    std::size_t value_end = 0;   // and where it ends
};

// A parsed file: its lines and the nodes they made, in file order.
struct CfgDocument {
    std::vector<CfgLine> lines;
    std::vector<ParserNode> nodes;
};

// Lines end at LF; one CR before the LF belongs to the line end. Empty lines and lines starting
// with ";" are kept as comments of the next node. A key line is split at its first "=" after any
// leading "=" characters; lines whose value has no form make no node and drop the pending
// comments; lines of "=" only are skipped. A UTF-8 byte-order mark before the first line is not
// part of its key. Never fails: any byte sequence gives a document.
CfgDocument parse_cfg_document(const std::string& text);

// The nodes of parse_cfg_document.
std::vector<ParserNode> parse_cfg_text(const std::string& text);

// Each node's comments, then "key = value", every line ended by CR LF.
std::string render_cfg_text(const std::vector<ParserNode>& nodes);

// The document's lines as they were read, except that the value of every line whose node is
// marked in `changed` (indexed like `nodes`) is replaced by that node's value; the rest of such a
// line, its key, spacing and line end, stays.
std::string render_cfg_document(const std::vector<CfgLine>& lines,
                                const std::vector<ParserNode>& nodes,
                                const std::vector<bool>& changed);
