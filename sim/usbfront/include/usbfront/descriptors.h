#pragma once
// The USB descriptors of a virtual bridge: one configuration, one Bulk-Only mass-storage
// interface (class 8, subclass 6 SCSI transparent, protocol 0x50) with bulk IN 0x81 and bulk
// OUT 0x02; SuperSpeed (USB 3.2 Gen 1, endpoint companions, BOS) or High Speed.

#include "sim/bridge.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace usbfront {

constexpr std::uint8_t kBulkIn = 0x81;
constexpr std::uint8_t kBulkOut = 0x02;

struct Descriptors {
    std::vector<std::uint8_t> device;
    std::vector<std::uint8_t> configuration; // with interface and endpoints
    std::vector<std::uint8_t> bos;
    std::vector<std::uint8_t> qualifier; // High Speed only
    // 0: languages, 1 manufacturer, 2 product, 3 serial
    std::array<std::vector<std::uint8_t>, 4> strings;
    std::uint16_t bulk_max_packet = 512;
};

Descriptors make_descriptors(const sim::UsbIdentity& id);

// The answer to GET_DESCRIPTOR(value, index); none: stall.
std::optional<std::vector<std::uint8_t>> find_descriptor(const Descriptors& d, std::uint16_t value);

// A string descriptor of UTF-8 text (ASCII as far as the device needs).
std::vector<std::uint8_t> string_descriptor(const std::string& text);

} // namespace usbfront
