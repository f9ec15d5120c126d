#pragma once
// Byte layout of a parameter page: tagged elements back to back from offset 0, no header and no
// checksum. Every offset below is relative to the start of an element or of its payload.

#include <cstddef>
#include <cstdint>

namespace pg_page {

// Element: one tag byte (a parameter-table row), then the payload of the row's type.
constexpr std::size_t kTagOffset = 0;
constexpr std::size_t kPayloadOffset = 1;
constexpr std::uint8_t kEndTag = 0; // the tag 0 ends the page

// PGP_PHY_TABLE payload: a count byte, then count records.
constexpr std::size_t kPhyCountOffset = 0;
constexpr std::size_t kPhyRecordsOffset = 1;
constexpr std::size_t kU2PhyRecordSize = 2; // tag 1
constexpr std::size_t kU3PhyRecordSize = 3; // tag 2 (and any other PHY tag)

// PGP_USB_STRING payload: a USB string descriptor. bLength counts the whole descriptor
// (2 + 2 bytes per character); each character is its byte followed by 0x00.
constexpr std::size_t kUsbLengthOffset = 0;
constexpr std::size_t kUsbDescriptorTypeOffset = 1;
constexpr std::size_t kUsbCharsOffset = 2;
constexpr std::uint8_t kUsbStringDescriptorType = 0x03;
constexpr std::size_t kUsbCharSize = 2;

// The buffer the callers read and write a page in, and the largest page the table allows.
constexpr std::uint32_t kPageBufferSize = 2048;
constexpr std::uint32_t kMaxEncodedPageSize = 859;

} // namespace pg_page
