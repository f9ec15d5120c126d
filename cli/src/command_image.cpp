// kvlmp image FILE: what a firmware or LED image file says about itself, and whether its CRC
// holds. Exit 2 for a file that is no such image or whose CRC fails.

#include "byte_order.h"
#include "commands.h"
#include "device_text.h"
#include "exit_codes.h"
#include "flash_map.h"
#include "fw_image.h"
#include "sptiupdate_p.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace {

// Formats as 0x and eight lowercase hex digits; for example, 4096 gives "0x00001000". The 12-byte
// buffer holds those 10 characters and the terminator.
std::string hex32(std::uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// The legacy golden magic decides first. Otherwise a kind above 1 counts as golden, and a kind of
// 0 or 1 is reported as the normal firmware's series flag.
std::string firmware_kind(const FwSig& sig) {
    if (sig.magic() == FW_MAGIC_GOLDEN_LEGACY)
        return "golden firmware (series 1 to 5 form)";
    if (sig.kind() > 1)
        return "golden firmware";
    return "normal firmware (series flag " + std::to_string(sig.kind()) + ")";
}

struct Line {
    std::string label;
    std::string value;
};

// In JSON mode each line becomes a string member keyed by its label, next to "file", and one JSON
// line is written. Otherwise each label gets a colon and is padded to 15 columns with at least one
// space. For example, "kind:" (5 characters) gets ten spaces, and a 15-character label gets one.
void print(CommandContext& context, const std::string& path, const std::vector<Line>& lines) {
    if (context.options.json) {
        QJsonObject object;
        object[QStringLiteral("file")] = QString::fromStdString(path);
        for (const Line& line : lines)
            object[QString::fromStdString(line.label)] = QString::fromStdString(line.value);
        context.out << json_line(object);
        return;
    }
    context.out << "file:          " << path << '\n';
    for (const Line& line : lines) {
        std::string label = line.label + ":";
        label.resize(std::max<std::size_t>(label.size() + 1, 15), ' ');
        context.out << label << line.value << '\n';
    }
}

// Reads only the LED header. Every detail is printed first, and then the image is refused with a
// usage exit if its region is misplaced or the file is shorter than the header says.
int show_led(CommandContext& context, SptiUpdate_p& update, const std::string& path) {
    LedHeader64 header;
    if (update.get_header_from_bin(path, header.bytes.data(), LED_HEADER_SIZE) != 0) {
        context.report(path + ": shorter than an LED image header (" +
                       std::to_string(LED_HEADER_SIZE) + " bytes)");
        return kExitUsage;
    }
    const std::uint64_t size = update.get_file_size(path);
    // A reported size of 0xFFFFFFFF never counts as whole. Otherwise the file must hold at least
    // the header's image length; for example, a 4000-byte file whose header says 4096 bytes is not
    // whole.
    const bool whole = size != 0xFFFFFFFFu && size >= header.image_length();
    // No device is at hand, so the check gets flash_map::kUnknownFlashSize as the flash size.
    const std::string misplaced = check_led_region(header, flash_map::kUnknownFlashSize);
    print(context, path,
          {{"kind", "LED image"},
           {"flash address", hex32(header.flash_address())},
           {"length", std::to_string(header.image_length()) + " bytes (" +
                          std::to_string(header.first_length()) + " + " +
                          std::to_string(header.second_length()) + ")"},
           {"file size", std::to_string(size) + " bytes"},
           {"crc", whole ? "none (LED images carry no CRC); length fits the file"
                         : "none; the file is shorter than its header says"},
           {"flash map",
            misplaced.empty() ? "inside the flash, clear of the configuration page" : misplaced}});
    // Placement is checked before length, so a file that fails both is reported for its placement.
    if (!misplaced.empty()) {
        context.report(path + ": " + misplaced + "; the image must not be written");
        return kExitUsage;
    }
    if (!whole) {
        context.report(path + ": the file is shorter than the LED image its header describes");
        return kExitUsage;
    }
    return kExitOk;
}

// Reads the firmware header and checks the file's CRC before anything is printed. All details,
// regions included, are printed before any failure exit. A misplaced region is reported ahead of a
// bad CRC.
int show_firmware(CommandContext& context, SptiUpdate_p& update, const std::string& path) {
    FwSig sig;
    if (update.get_header_from_bin(path, sig.bytes.data(), FWSIG_SIZE) != 0) {
        context.report(path + ": shorter than a firmware header (" + std::to_string(FWSIG_SIZE) +
                       " bytes)");
        return kExitUsage;
    }
    const FwVersionRecord version = sig.version();
    const bool crc_good = update.fw_checkCRC32(path) == 0;
    std::vector<Line> lines = {
        {"kind", firmware_kind(sig)},
        {"magic", hex32(sig.magic())},
        {"series code", std::to_string(sig.series_code())},
        {"version", version.version_text() + " (built " + version.build_date_text() + ")"},
        {"flash end", hex32(image_flash_end(sig))},
    };
    // One line for each region, labelled "region 0" up to FW_REGION_COUNT minus one, each with its
    // file offset, flash address and length in hex. The labels are distinct, so none overwrites
    // another in JSON.
    for (int i = 0; i < FW_REGION_COUNT; ++i) {
        const FwRegion region = sig.region(i);
        lines.push_back({"region " + std::to_string(i),
                         "file " + hex32(region.file_offset) + "  flash " +
                             hex32(region.flash_address) + "  length " + hex32(region.length)});
    }
    lines.push_back({"crc", std::string(crc_good ? "good" : "BAD") + " (stored " +
                                hex32(sig.crc32()) + " over " + hex32(sig.crc_length()) +
                                " bytes from " + hex32(sig.crc_offset()) + ")"});
    const std::string misplaced = check_firmware_regions(sig, flash_map::kUnknownFlashSize);
    lines.push_back({"flash map", misplaced.empty() ? "regions fit" : misplaced});
    print(context, path, lines);
    if (!misplaced.empty()) {
        context.report(path + ": " + misplaced + "; the image must not be written");
        return kExitUsage;
    }
    if (!crc_good) {
        context.report(path + ": CRC check failed; the image must not be written");
        return kExitUsage;
    }
    return kExitOk;
}

} // namespace

// Reads FWSIG_PROBE_SIZE bytes and branches on the little-endian 32-bit magic at their start.
// LED_MAGIC goes to show_led; the image magic or the legacy golden magic goes to show_firmware.
// Any other magic is a usage error that names the value in hex.
int run_image(CommandContext& context) {
    const std::vector<std::string>& args = context.options.args;
    if (args.size() != 1) {
        context.report("usage: kvlmp image FILE");
        return kExitUsage;
    }
    const std::string& path = args.front();
    SptiUpdate_p update;
    std::uint8_t probe[FWSIG_PROBE_SIZE] = {};
    if (update.get_header_from_bin(path, probe, FWSIG_PROBE_SIZE) != 0) {
        context.report(path + ": cannot be opened, or too short for an image header");
        return kExitUsage;
    }
    const std::uint32_t magic = get_le32(probe);
    if (magic == LED_MAGIC)
        return show_led(context, update, path);
    if (magic == FW_MAGIC_IMAGE || magic == FW_MAGIC_GOLDEN_LEGACY)
        return show_firmware(context, update, path);
    context.report(path + ": not a firmware or LED image (magic " + hex32(magic) + ")");
    return kExitUsage;
}
