#pragma once
// The configuration value forms as the regular expressions of the file format define them: the
// oracle the hand-written value searches are checked against. Only for short values, since the
// standard library's regex engine recurses per character.

#include "parser_node.h"

#include <string>

namespace testing_support {

ParserNodeType cfg_value_form_by_regex(const std::string& value);

} // namespace testing_support
