#pragma once
// What the running firmware takes from its parameter page: the SCSI identity strings and the
// CD-ROM configuration. The page is a run of tagged elements ended by tag 0 or by a tag the
// firmware does not know.

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

namespace page_tag {
constexpr std::uint8_t kScsiVendor = 12;  // 8 bytes, space-filled
constexpr std::uint8_t kScsiProduct = 13; // 16 bytes, space-filled
constexpr std::uint8_t kCdromConfig = 42; // 15 bytes: byte 0 enable, bytes 1..4 image address
constexpr std::uint8_t kVid = 3;          // 2 bytes, little-endian
constexpr std::uint8_t kPid = 4;          // 2 bytes, little-endian
constexpr std::uint8_t kProduct = 5;      // USB string descriptor
constexpr std::uint8_t kManufacturer = 6; // USB string descriptor
constexpr std::uint8_t kSerial = 7;       // USB string descriptor
constexpr std::uint8_t kBcdDevice = 48;   // 2 bytes, little-endian
} // namespace page_tag

constexpr std::size_t kCdromConfigLength = 15;
constexpr std::size_t kCdromEnable = 0;
constexpr std::size_t kCdromImageAddress = 1; // 32-bit little-endian

struct PageSettings {
    std::optional<std::string> scsi_vendor;
    std::optional<std::string> scsi_product;
    // The firmware shows a CD-ROM interface when the page has a CDROM_CFG element whose enable
    // byte (payload byte 0) is not 0.
    bool cdrom = false;
    std::uint32_t cdrom_image_address = 0;
    // What the device shows on USB: ids, release and string descriptors (bLength, type 3,
    // UTF-16LE characters, as the page holds them).
    std::optional<std::uint16_t> vid;
    std::optional<std::uint16_t> pid;
    std::optional<std::uint16_t> bcd_device;
    std::string manufacturer_descriptor;
    std::string product_descriptor;
    std::string serial_descriptor;
};

// Reads the page; elements that run past `length` are ignored.
PageSettings read_page_settings(const std::uint8_t* page, std::size_t length);

} // namespace sim
