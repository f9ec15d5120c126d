/*
 * Builds the USB descriptor set a bridge shows to the guest from its sim::UsbIdentity, and finds
 * descriptors by a GET_DESCRIPTOR wValue. make_descriptors picks super-speed or high-speed forms
 * on each connect. It builds a device descriptor and one configuration with a single mass-storage
 * Bulk-Only interface and its bulk IN and OUT endpoints. It also builds a BOS, plus a device
 * qualifier only at high speed. Strings come from the identity's raw bytes when those form a valid
 * string descriptor, and otherwise from plain text. An empty string gets index 0 in the device
 * descriptor and is not served.
 */
#include "usbfront/descriptors.h"

namespace usbfront {
namespace {

void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}

// A descriptor as the page holds it, when it is one: bLength that fits, type 3.
std::vector<std::uint8_t> page_string(const std::string& raw, const std::string& fallback) {
    // Accepted only when bLength is at least 2 and within the raw bytes and the type byte is 3;
    // exactly bLength bytes are kept. Example: 10 raw bytes starting 6, 3 give a 6-byte
    // descriptor.
    if (raw.size() >= 2 && static_cast<std::uint8_t>(raw[0]) >= 2 &&
        static_cast<std::uint8_t>(raw[0]) <= raw.size() && raw[1] == 0x03) {
        const auto n = static_cast<std::uint8_t>(raw[0]);
        return {raw.begin(), raw.begin() + n};
    }
    return fallback.empty() ? std::vector<std::uint8_t>{} : string_descriptor(fallback);
}

} // namespace

std::vector<std::uint8_t> string_descriptor(const std::string& text) {
    // Each byte becomes a UTF-16LE unit with a zero high byte. Bytes of 0x80 and above, including
    // each byte of a multi-byte UTF-8 character, become '?'. The 254-byte cap keeps bLength in one
    // byte, so at most 126 characters are kept.
    std::vector<std::uint8_t> d{0, 0x03};
    for (unsigned char c : text) {
        if (d.size() + 2 > 254)
            break;
        d.push_back(c < 0x80 ? c : '?');
        d.push_back(0);
    }
    d[0] = static_cast<std::uint8_t>(d.size());
    return d;
}

Descriptors make_descriptors(const sim::UsbIdentity& id) {
    Descriptors d;
    const bool ss = id.super_speed;
    d.bulk_max_packet = ss ? 1024 : 512;
    d.strings[0] = {4, 0x03, 0x09, 0x04};
    d.strings[1] = page_string(id.manufacturer_descriptor, id.manufacturer_text);
    d.strings[2] = page_string(id.product_descriptor, id.product_text);
    d.strings[3] = page_string(id.serial_descriptor, "");

    auto& dev = d.device;
    dev = {18, 0x01};
    put16(dev, ss ? 0x0320 : 0x0210);
    // The packet size of endpoint 0 is given as an exponent at super speed (2^9 = 512) and in
    // bytes at high speed; these match the 512 and 64 that main's send_connect reports.
    dev.insert(dev.end(), {0, 0, 0, static_cast<std::uint8_t>(ss ? 9 : 64)});
    put16(dev, id.vid);
    put16(dev, id.pid);
    put16(dev, id.bcd_device);
    dev.insert(dev.end(), {static_cast<std::uint8_t>(d.strings[1].empty() ? 0 : 1),
                           static_cast<std::uint8_t>(d.strings[2].empty() ? 0 : 2),
                           static_cast<std::uint8_t>(d.strings[3].empty() ? 0 : 3), 1});

    auto& cfg = d.configuration;
    cfg = {9, 0x02, 0, 0, 1, 1, 0, 0x80, static_cast<std::uint8_t>(ss ? 112 : 250)};
    cfg.insert(cfg.end(), {9, 0x04, 0, 0, 2, 0x08, 0x06, 0x50, 0});
    for (std::uint8_t ep : {kBulkIn, kBulkOut}) {
        cfg.insert(cfg.end(), {7, 0x05, ep, 0x02});
        put16(cfg, d.bulk_max_packet);
        cfg.push_back(0);
        if (ss)
            cfg.insert(cfg.end(), {6, 0x30, 0, 0, 0, 0});
    }
    // wTotalLength is patched once all endpoints are in: 32 bytes at high speed, and 44 at super
    // speed with the companion descriptors.
    cfg[2] = static_cast<std::uint8_t>(cfg.size());
    cfg[3] = static_cast<std::uint8_t>(cfg.size() >> 8);

    auto& bos = d.bos;
    bos = {5, 0x0F, 0, 0, static_cast<std::uint8_t>(ss ? 2 : 1)};
    bos.insert(bos.end(), {7, 0x10, 0x02, 0x02, 0, 0, 0}); // USB 2.0 extension: LPM
    if (ss)
        bos.insert(bos.end(), {10, 0x10, 0x03, 0, 0x0E, 0, 1, 0x0A, 0xFF, 0x07});
    // The BOS total length comes out as 12 bytes at high speed and 22 at super speed.
    bos[2] = static_cast<std::uint8_t>(bos.size());

    if (!ss) {
        d.qualifier = {10, 0x06};
        put16(d.qualifier, 0x0200);
        d.qualifier.insert(d.qualifier.end(), {0, 0, 0, 64, 1, 0});
    }
    return d;
}

std::optional<std::vector<std::uint8_t>> find_descriptor(const Descriptors& d,
                                                         std::uint16_t value) {
    // wValue holds the descriptor type in its high byte and the index in its low byte. A nullopt
    // makes cb_control stall the request.
    const auto type = static_cast<std::uint8_t>(value >> 8);
    const auto index = static_cast<std::uint8_t>(value);
    switch (type) {
    case 0x01:
        return d.device;
    case 0x02:
        if (index == 0)
            return d.configuration;
        return std::nullopt;
    case 0x03:
        if (index < 4 && !d.strings[index].empty())
            return d.strings[index];
        return std::nullopt;
    case 0x06:
        if (!d.qualifier.empty())
            return d.qualifier;
        return std::nullopt;
    case 0x0F:
        return d.bos;
    default:
        return std::nullopt;
    }
}

} // namespace usbfront
