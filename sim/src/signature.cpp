/*
 * Names boot modes, parses those names back, and picks the boot mode from the image header at the
 * start of the signature area.
 */
#include "signature.h"

#include "vendor_cdb.h"

namespace sim {

const char* boot_mode_name(BootMode mode) {
    switch (mode) {
    case BootMode::Flash:
        return "Flash";
    case BootMode::Golden:
        return "Golden";
    case BootMode::Rom:
        break;
    }
    // Rom, and any value outside the enum, both end up here as "Rom".
    return "Rom";
}

bool parse_boot_mode(const std::string& text, BootMode* mode) {
    for (BootMode m : {BootMode::Rom, BootMode::Flash, BootMode::Golden}) {
        if (text == boot_mode_name(m)) {
            *mode = m;
            return true;
        }
    }
    return false;
}

namespace signature {

BootMode boot_target(const std::uint8_t* area) {
    const std::uint32_t magic = vendor_cdb::le32(area + kMagic);
    const std::uint32_t kind = vendor_cdb::le32(area + kKind);
    // The old golden magic wins whatever the kind field holds.
    if (magic == kOldGoldenMagic)
        return BootMode::Golden;
    if (magic == kFirmwareMagic)
        return kind <= 1 ? BootMode::Flash : BootMode::Golden;
    return BootMode::Rom;
}

} // namespace signature
} // namespace sim
