#include "inquiry.h"

#include "sim/scsi_status.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {

// Standard INQUIRY data, as far as a virtual drive fills it.
namespace layout {
constexpr std::size_t kPeripheral = 0; // device type in bits 0..4
constexpr std::size_t kRemovable = 1;  // bit 7
constexpr std::size_t kVersion = 2;
constexpr std::size_t kResponseFormat = 3;
constexpr std::size_t kAdditionalLength = 4;
constexpr std::size_t kVendor = 8;    // 8 bytes
constexpr std::size_t kProduct = 16;  // 16 bytes
constexpr std::size_t kRevision = 32; // 4 bytes
constexpr std::size_t kLength = 36;
} // namespace layout

constexpr std::uint8_t kPeripheralDisk = 0x00;
constexpr std::uint8_t kPeripheralCdRom = 0x05;
constexpr std::uint8_t kEvpdBit = 0x01;

void put_padded(std::uint8_t* out, const std::string& text, std::size_t width) {
    std::memset(out, ' ', width);
    // Byte by byte: GCC 12 at -O3 takes an inlined std::copy_n here for a write past `out`.
    for (std::size_t i = 0; i < width && i < text.size(); ++i)
        out[i] = static_cast<std::uint8_t>(text[i]);
}

} // namespace

platform::PassThroughResult answer_inquiry(DriveKind drive, const InquiryIdentity& identity,
                                           const platform::PassThroughRequest& req) {
    if (req.cdb_length != kSixByteCdb || (req.cdb[1] & kEvpdBit) != 0 || req.direction != 1)
        return check_condition(sense::kInvalidFieldInCdb);
    std::uint8_t data[layout::kLength] = {};
    data[layout::kPeripheral] = drive == DriveKind::CdRom ? kPeripheralCdRom : kPeripheralDisk;
    data[layout::kRemovable] = drive == DriveKind::CdRom ? 0x80 : 0x00;
    data[layout::kVersion] = 0x06;
    data[layout::kResponseFormat] = 0x02;
    data[layout::kAdditionalLength] = layout::kLength - 5;
    put_padded(data + layout::kVendor, identity.vendor, 8);
    put_padded(data + layout::kProduct, identity.product, 16);
    put_padded(data + layout::kRevision, identity.revision, 4);
    const std::uint32_t allocation = static_cast<std::uint32_t>(req.cdb[3]) << 8 | req.cdb[4];
    const std::uint32_t n = std::min({allocation, req.length, std::uint32_t{layout::kLength}});
    if (n)
        std::memcpy(req.data, data, n);
    return good();
}

} // namespace sim
