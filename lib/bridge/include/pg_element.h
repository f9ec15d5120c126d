#pragma once
// Encoding and decoding of single parameter-page elements (layout in pg_page.h).

#include "generalparser.h"
#include "pgparam_item.h"
#include "pgparam_table.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How a SERIAL text becomes the page's characters: a configured text loses its counter markers
// (see serial_page_text); a scanned one is the serial itself, so it goes in as it is.
enum class SerialText { Configured, Scanned };

// Builds the encoded element of `row` from the configuration node with the row's key: byte
// arrays for PHY tables and bytes, any node's number for numbers, a string node for the string
// types. false when the key is missing or its value has another form.
bool encode_pg_element(const PGParamEntry& row, const GeneralParser& parser, PGParamItem* item,
                       SerialText serial = SerialText::Configured);

// Decodes the element whose tag byte is page[offset], of the given row. Returns the element's
// length in the page, tag included, or 0 when the element does not lie whole inside the first
// `length` bytes or a USB string descriptor's bLength is below 2. Never reads outside
// page[0..length).
std::size_t decode_pg_element(const PGParamEntry& row, const std::uint8_t* page, std::size_t length,
                              std::size_t offset, PGParamItem* item);

// The serial text as it goes into the page: every "+" removed, then the first "0x".
std::string serial_page_text(const std::string& configured);

// "xx " for every byte, lower-case hex.
std::string pg_hex_dump(const std::vector<std::uint8_t>& bytes);

// "0x" and the number in lower-case hex, zero-filled to 2 x width digits.
std::string pg_number_text(std::uint64_t number, std::uint32_t width);
