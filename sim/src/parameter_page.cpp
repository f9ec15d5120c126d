/*
 * Walks a parameter page of tagged elements, each a tag byte followed by a payload, and collects
 * the identity, USB and CD-ROM settings into PageSettings. payload_length sizes each element from
 * its tag: a count-prefixed record table, a USB string descriptor whose first byte is its own
 * length, or a fixed width from kFixedWidth. read_page_settings steps from element to element with
 * it and stops at the first element it cannot size.
 */
#include "parameter_page.h"

#include "vendor_cdb.h"

#include <array>

namespace sim {
namespace {

constexpr std::uint8_t kPhyTableU2 = 1; // count byte, 2-byte records
constexpr std::uint8_t kPhyTableU3 = 2; // count byte, 3-byte records
constexpr std::uint8_t kLastTag = 53;

bool is_usb_string(std::uint8_t tag) {
    return tag >= 5 && tag <= 7;
}

// Payload widths of the fixed-width elements, by tag; 0 for tags of another kind or none.
constexpr std::array<std::uint8_t, kLastTag + 1> kFixedWidth = {
    0, 0, 0, 2, 2, 0, 0, 0, 1, 1, 4, 4, 8, 16, 1, 1,  0, 0, 1, 1, 1, 1, 1, 1, 4, 15, 1,
    1, 1, 1, 4, 4, 4, 1, 1, 1, 1, 1, 1, 4, 1,  4, 15, 4, 1, 1, 1, 1, 2, 1, 1, 8, 1,  4};

// Payload length of the element at `pos` (the tag byte); 0 when the tag is unknown or the
// length cannot be read.
std::size_t payload_length(const std::uint8_t* page, std::size_t length, std::size_t pos) {
    const std::uint8_t tag = page[pos];
    // Tag 0 and tags beyond kLastTag end the page. The length check makes sure the byte after the
    // tag can be read before the table and string cases use it.
    if (tag == 0 || tag > kLastTag || pos + 1 >= length)
        return 0;
    if (tag == kPhyTableU2 || tag == kPhyTableU3)
        return 1 + static_cast<std::size_t>(page[pos + 1]) * (tag == kPhyTableU2 ? 2 : 3);
    if (is_usb_string(tag))
        return page[pos + 1] >= 2 ? page[pos + 1] : 0;
    return kFixedWidth[tag];
}

std::string trimmed(const std::uint8_t* p, std::size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    // Strips only trailing spaces and NUL bytes; leading ones stay.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

} // namespace

PageSettings read_page_settings(const std::uint8_t* page, std::size_t length) {
    PageSettings out;
    std::size_t pos = 0;
    while (pos < length) {
        const std::uint8_t tag = page[pos];
        const std::size_t n = payload_length(page, length, pos);
        // An element cut off by the end of the page also ends the walk, so a partial payload is
        // never read.
        if (n == 0 || pos + 1 + n > length)
            break;
        const std::uint8_t* payload = page + pos + 1;
        // Only the first element of each tag is kept; later repeats are stepped over.
        if (tag == page_tag::kScsiVendor && !out.scsi_vendor)
            out.scsi_vendor = trimmed(payload, n);
        else if (tag == page_tag::kScsiProduct && !out.scsi_product)
            out.scsi_product = trimmed(payload, n);
        else if (tag == page_tag::kVid && !out.vid)
            out.vid = le16(payload);
        else if (tag == page_tag::kPid && !out.pid)
            out.pid = le16(payload);
        else if (tag == page_tag::kBcdDevice && !out.bcd_device)
            out.bcd_device = le16(payload);
        else if (tag == page_tag::kManufacturer && out.manufacturer_descriptor.empty())
            out.manufacturer_descriptor.assign(reinterpret_cast<const char*>(payload), n);
        else if (tag == page_tag::kProduct && out.product_descriptor.empty())
            out.product_descriptor.assign(reinterpret_cast<const char*>(payload), n);
        else if (tag == page_tag::kSerial && out.serial_descriptor.empty())
            out.serial_descriptor.assign(reinterpret_cast<const char*>(payload), n);
        else if (tag == page_tag::kCdromConfig && !out.cdrom && n == kCdromConfigLength) {
            // Reached only when the payload is exactly kCdromConfigLength bytes. A CD-ROM element
            // of any other length leaves cdrom false.
            out.cdrom = payload[kCdromEnable] != 0;
            out.cdrom_image_address = vendor_cdb::le32(payload + kCdromImageAddress);
        }
        pos += 1 + n;
    }
    return out;
}

} // namespace sim
