/*
 * Turns a table row's configured value into one page element, and reads an element back from a
 * page. An element is a tag byte followed by a payload whose layout the row's type chooses.
 * encode_pg_element takes the value from the parser by the row's key; its item's raw bytes begin
 * with the tag. decode_pg_element reads the element at a given offset and keeps only the payload
 * in raw. It returns the element's full size so a caller can step through the page, or 0 to stop.
 * Each item also gets display text, and number rows get their value.
 */
#include "pg_element.h"

#include "pg_page.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace {

// The same 8-byte limit as in the config check; it also keeps the shift in low_bytes below 64.
constexpr std::uint32_t kMaxNumberWidth = 8;

// The U2 PHY tag has its own record size; every other tag gets the U3 size.
std::size_t phy_record_size(std::int32_t tag) {
    return tag == pg_tag::kU2Phy ? pg_page::kU2PhyRecordSize : pg_page::kU3PhyRecordSize;
}

PGParamItem item_for(const PGParamEntry& row) {
    PGParamItem item;
    item.tag = row.tag;
    item.key = row.key;
    item.width = row.width;
    item.type = row.type;
    return item;
}

// Keeps the low width bytes. Example: width 2 turns 0x12345 into 0x2345, and a width of 8 or more
// returns the number unchanged.
std::uint64_t low_bytes(std::uint64_t number, std::uint32_t width) {
    return width >= kMaxNumberWidth ? number : number & ((std::uint64_t{1} << (8 * width)) - 1);
}

// Builds a USB string descriptor: bLength, the descriptor type, then each character as its byte
// followed by 0x00. The text is cut to width/2 characters, and for a configured SERIAL the counter
// markers are removed first. Example: "SN+0x01" with width 62 yields the 4 characters "SN01", and
// bLength is kUsbCharsOffset + 4 * kUsbCharSize.
void encode_usb_string(const PGParamEntry& row, const std::string& configured, SerialText serial,
                       PGParamItem* item) {
    const std::size_t max_chars = row.width / 2;
    const bool markers = row.tag == pg_tag::kSerial && serial == SerialText::Configured;
    std::string chars = markers ? serial_page_text(configured) : configured;
    chars.resize(std::min(chars.size(), max_chars));

    item->raw.push_back(
        static_cast<std::uint8_t>(pg_page::kUsbCharsOffset + chars.size() * pg_page::kUsbCharSize));
    item->raw.push_back(pg_page::kUsbStringDescriptorType);
    for (char c : chars) {
        item->raw.push_back(static_cast<std::uint8_t>(c));
        item->raw.push_back(0x00);
    }
    // The shown text keeps the counter markers; one more character makes room for a "+".
    const std::size_t shown =
        markers && configured.find('+') != std::string::npos ? max_chars + 1 : max_chars;
    // The shown text is cut from the configured string, not from the page characters.
    item->text = configured.substr(0, shown);
}

// Pads with spaces, or cuts, to exactly the row's width. The shown text drops the trailing spaces.
// Example: width 8 with "ACME" puts "ACME    " in the page and shows "ACME"; a field of only
// spaces is shown as it is.
void encode_ascii(const PGParamEntry& row, const std::string& configured, PGParamItem* item) {
    std::string field = configured;
    field.resize(row.width, ' ');
    item->raw.insert(item->raw.end(), field.begin(), field.end());
    const auto last = field.find_last_not_of(' ');
    item->text = last == std::string::npos ? field : field.substr(0, last + 1);
}

} // namespace

// Drops every '+' and then the first "0x" left in the text. Example: "SN+0x00FF" becomes "SN00FF".
std::string serial_page_text(const std::string& configured) {
    std::string text;
    for (char c : configured) {
        if (c != '+')
            text.push_back(c);
    }
    const auto prefix = text.find("0x");
    if (prefix != std::string::npos)
        text.erase(prefix, 2);
    return text;
}

// Writes two lowercase hex digits and a space per byte, keeping the trailing space; buf holds "xx
// " and its NUL.
std::string pg_hex_dump(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x ", b);
        out += buf;
    }
    return out;
}

// Zero-pads to two digits per byte. Example: 0x1234 at width 4 gives "0x00001234"; 24 chars hold
// "0x", 16 digits and the NUL.
std::string pg_number_text(std::uint64_t number, std::uint32_t width) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%0*" PRIx64, static_cast<int>(2 * width), number);
    return buf;
}

// Returns false when the key is missing, when its value cannot be read in the row's form, or when
// the type is unknown; the caller then leaves the row out of the page.
bool encode_pg_element(const PGParamEntry& row, const GeneralParser& parser, PGParamItem* item,
                       SerialText serial) {
    *item = item_for(row);
    item->raw.push_back(static_cast<std::uint8_t>(row.tag));

    switch (row.type) {
    case PGP_PHY_TABLE:
    case PGP_BYTES: {
        std::vector<std::uint8_t> bytes;
        if (!parser.Extract_KeyValue(row.key, bytes))
            return false;
        // Raw byte rows are always padded or cut to the row's width. A PHY table is cut only when
        // it is too long, so a short table keeps its own length and its count stays valid.
        if (row.type == PGP_BYTES || bytes.size() > row.width)
            bytes.resize(row.width, 0x00);
        item->raw.insert(item->raw.end(), bytes.begin(), bytes.end());
        item->text = pg_hex_dump(bytes);
        return true;
    }
    case PGP_NUMBER: {
        std::uint64_t number = 0;
        if (!parser.Extract_KeyValue(row.key, number))
            return false;
        const std::uint32_t width = std::min(row.width, kMaxNumberWidth);
        item->number = low_bytes(number, width);
        // The bytes go in little-endian order. Example: 0x1234 at width 2 is written as 34 12.
        for (std::uint32_t i = 0; i < width; ++i)
            item->raw.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
        item->text = pg_number_text(item->number, width);
        return true;
    }
    case PGP_USB_STRING:
    case PGP_ASCII: {
        std::string text;
        if (!parser.Extract_KeyValue(row.key, text))
            return false;
        if (row.type == PGP_USB_STRING)
            encode_usb_string(row, text, serial, item);
        else
            encode_ascii(row, text, item);
        return true;
    }
    default:
        return false;
    }
}

// Returns 0 when the payload would start at or past length, when a USB bLength is shorter than its
// header, when the payload runs past the page, or when the type is unknown.
std::size_t decode_pg_element(const PGParamEntry& row, const std::uint8_t* page, std::size_t length,
                              std::size_t offset, PGParamItem* item) {
    *item = item_for(row);
    // Every payload starts with at least one byte: a fixed field, a count or a bLength.
    const std::size_t payload = offset + pg_page::kPayloadOffset;
    if (payload >= length)
        return 0;
    const std::size_t available = length - payload;

    std::size_t payload_len = 0;
    switch (row.type) {
    case PGP_PHY_TABLE:
        // A PHY table's length comes from its count byte.
        payload_len = pg_page::kPhyRecordsOffset +
                      page[payload + pg_page::kPhyCountOffset] * phy_record_size(row.tag);
        break;
    case PGP_USB_STRING:
        // bLength counts the descriptor header as well as the characters.
        payload_len = page[payload + pg_page::kUsbLengthOffset];
        if (payload_len < pg_page::kUsbCharsOffset)
            return 0;
        break;
    case PGP_BYTES:
    case PGP_ASCII:
    case PGP_NUMBER:
        payload_len = row.width;
        break;
    default:
        return 0;
    }
    if (payload_len > available)
        return 0;

    const std::uint8_t* p = page + payload;
    switch (row.type) {
    case PGP_PHY_TABLE:
    case PGP_BYTES:
        item->raw.assign(p, p + payload_len);
        item->text = pg_hex_dump(item->raw);
        break;
    case PGP_ASCII:
        item->raw.assign(p, p + payload_len);
        item->text.assign(p, p + payload_len);
        break;
    case PGP_NUMBER: {
        item->raw.assign(p, p + payload_len);
        const std::size_t width = std::min<std::size_t>(payload_len, kMaxNumberWidth);
        // Rebuilds the number from the little-endian bytes, the reverse of the encoder.
        for (std::size_t i = 0; i < width; ++i)
            item->number |= std::uint64_t{p[i]} << (8 * i);
        item->text = pg_number_text(item->number, static_cast<std::uint32_t>(width));
        break;
    }
    case PGP_USB_STRING:
        // Only the first byte of each two-byte character is kept; the 0x00 written by the encoder
        // is dropped.
        item->raw.assign(p + pg_page::kUsbCharsOffset, p + payload_len);
        for (std::size_t i = 0; i < item->raw.size(); i += pg_page::kUsbCharSize)
            item->text.push_back(static_cast<char>(item->raw[i]));
        break;
    }
    return pg_page::kPayloadOffset + payload_len;
}
