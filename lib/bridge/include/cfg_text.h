#pragma once
// The text of a configuration file as nodes, and back. No files, no locks: GeneralParser adds
// those; the fuzz target and tests use these directly.

#include "parser_node.h"

#include <string>
#include <vector>

// Lines end at LF; one CR before the LF belongs to the line end. Empty lines and lines starting
// with ";" are kept as comments of the next node. A key line is split at its first "=" after any
// leading "=" characters; lines whose value has no form make no node and drop the pending
// comments; lines of "=" only are skipped. Never fails: any byte sequence gives a list.
std::vector<ParserNode> parse_cfg_text(const std::string& text);

// Each node's comments, then "key = value", every line ended by CR LF.
std::string render_cfg_text(const std::vector<ParserNode>& nodes);
