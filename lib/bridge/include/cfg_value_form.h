#pragma once
// Value forms of configuration key lines: how a value text is classified and read, and how a
// node's value is written back. Pure functions; GeneralParser is their only owner of files.

#include "parser_node.h"

#include <cstdint>
#include <string>

// Classifies `value` (already trimmed) and fills type, bytes, number and text of `node`; the
// other fields are left alone. Forms are tried in the order string, byte array, hex, decimal,
// boolean; each test looks for its pattern anywhere in the value. A decimal is read as a signed
// 64-bit number (kept as its two's-complement pattern). Returns false (and type PNT_NONE) when
// the value has no form.
bool classify_cfg_value(const std::string& value, ParserNode* node);

// The number of a hexadecimal value: the first run of non-space characters after the first
// lower-case "x", read from its right end until a character that is not a hex digit. Digits
// beyond the sixteenth from the right fall outside the 64 bits. Values of any length are read
// whole; 0 when there is no such run.
std::uint64_t read_cfg_hex_number(const std::string& value);

// Whether the digits read_cfg_hex_number takes hold more than 16 significant hex digits, so that
// the number does not fit 64 bits.
bool cfg_hex_number_overflows(const std::string& value);

// The value text a node is written back with (without key and line end).
std::string format_cfg_value(const ParserNode& node);

// Trims leading and trailing spaces (0x20 only; tabs stay). A text of spaces only becomes empty:
// such a value has no form either way, and such a key becomes the empty key that matches nothing.
std::string trim_cfg_spaces(const std::string& text);
