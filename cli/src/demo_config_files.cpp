/*
 * Builds the text of one demo configuration file per chip family. kKeyLines lists every parameter
 * key in table order, each with a fixed value or nullptr and one group bit. Each family carries a
 * mask of groups. demo_config_files walks the key table for each family and keeps only the keys
 * whose group bit is in that mask. Null values are filled per family by family_value, and file
 * names come from the per-chip table through the family's chip id.
 */
#include "demo_config_files.h"

#include "cfg_per_chip.h"

#include <cstdio>

namespace {

// What a key belongs to; a family carries the keys of the groups its chips have.
enum Group : unsigned {
    // Single bits, so a family's groups combine with | and a key is kept when its bit is in the
    // family's mask.
    kCommon = 0x01,
    kPcie = 0x02,
    kSata = 0x04,
    kPowerDelivery = 0x08,
    kCardReader = 0x10,
    kCdrom = 0x20,
    kRaid = 0x40,
    kPeripheral = 0x80,
};

struct KeyLine {
    const char* key;
    const char* value; // nullptr: the family gives it
    // A single Group bit; it is tested against a family's mask with &.
    unsigned group;
};

// In parameter-table order, so that a file reads like the page it encodes to.
const KeyLine kKeyLines[] = {
    {"U2PHY", "03 10 2c 11 38 12 04", kCommon},
    {"U3PHY", "02 20 01 0f 21 02 0c", kCommon},
    {"VID", "0x3f2d", kCommon},
    {"PID", nullptr, kCommon},
    {"MANUFACTURE", "\"Oskavel\"", kCommon},
    {"PRODUCT", nullptr, kCommon},
    {"SERIAL", nullptr, kCommon},
    {"SCSI_PRODUCT", nullptr, kCommon},
    {"SCSI_VENDOR", "\"Oskavel\"", kCommon},
    {"USB_SELF_PWR", "no", kCommon},
    {"DISK_HOTPLUG", "1", kCommon},
    {"LED", "1", kCommon},
    {"PINMUX1", "0x00000000", kCommon},
    {"PINMUX2", "0x00000000", kCommon},
    {"U2_MAXPWR", "250", kCommon},
    {"U3_MAXPWR", "112", kCommon},
    {"ASPMDIS", "0", kPcie},
    {"PCIE_REFCLK", "1", kPcie},
    {"DISK_IPS_THRES", "30", kSata},
    {"SWR_1_2V", "0", kPcie},
    {"EN_UPS", "0", kPcie},
    {"PD", "0x00010014", kPowerDelivery},
    {"CUSTOMIZED_LED", "01 00 64 00 64 00 00 00 00 00 00 00 00 00 00", kCommon},
    {"SUSPEND_LED_OFF", "1", kCommon},
    {"FORCE_USB_SPEED", "0", kCommon},
    {"FORCE_PCIE_SPEED", "0", kPcie},
    {"EN_U1U2", "1", kCommon},
    {"FORCE_USB_QUIRK", "0x00000000", kCommon},
    {"FORCE_PCIE_QUIRK", "0x00000000", kPcie},
    {"FAN", "0x00000000", kPcie},
    {"DIS_SHOW_EMPTY_DISK", "0", kCommon},
    {"FORCE_SATA_NORMAL_DMA", "0", kSata},
    {"UART_DBG_PIN", "0", kCommon},
    {"FINGER_PRINT_EN", "0", kPeripheral},
    {"RM_INTERNAL_RD", "0", kPcie},
    {"HS_AUTO_SWITCH", "1", kSata},
    {"UART_BAUD_RATE", "115200", kCommon},
    {"CUSTOMIZED_DISK_IDENTIFY", "0", kCommon},
    {"HW_LED_CFG", "0x00000000", kCommon},
    {"CDROM_CFG", nullptr, kCdrom},
    {"SUPPORT_HID", "0x00000000", kPeripheral},
    {"LATE_INIT_DISK", "0", kCommon},
    {"SCSI_WP_PIN", "0", kCardReader},
    {"SD_MMC_TYPE", "1", kCardReader},
    {"FORCE_PORT_TYPE", "0", kCardReader},
    {"BCDDEVICE", "0x0100", kCommon},
    {"SUSPEND_DISK_OFF", "1", kCommon},
    {"SCSI_WB_PIN", "0", kCardReader},
    {"CUSTOMIZED_FEATURE", "0x0000000000000000", kCommon},
    {"PERIPH_API", "0", kPeripheral},
    {"RAID_CFG", "0x00000000", kRaid},
};

struct Family {
    int chip_id; // any id of the family; names the file through the per-chip table
    const char* product;
    const char* serial_prefix;
    unsigned pid;
    // A mask of Group bits; every family here includes kCommon.
    unsigned groups;
};

// Shorthand for families that have the common, PCIe and SATA keys.
constexpr unsigned kPcieSata = kCommon | kPcie | kSata;

// For example, the first row has kCommon | kSata, so its file holds the common and SATA keys but
// no PCIe, PD or CDROM_CFG lines.
const Family kFamilies[] = {
    {2, "KVL4400 SATA Enclosure", "4400", 0x4400, kCommon | kSata},
    {3, "KVL4410 NVMe Enclosure", "4410", 0x4410, kCommon | kPcie},
    {6, "KM6680 NVMe Enclosure", "6680", 0x6680, kCommon | kPcie},
    {9, "KVL4410 PD Enclosure", "4410PD", 0x4412, kCommon | kPcie | kPowerDelivery},
    // The demo job runs on this family and formats its disk: it shows no CD-ROM, so the disk
    // stays the device's drive after every restart.
    {10, "KVL4410B Dual Enclosure", "4410BCG", 0x4413, kPcieSata},
    {11, "KVL4410B PD Enclosure", "4410BPD", 0x4414, kPcieSata | kPowerDelivery | kCdrom},
    {13, "KVL4411DS RAID Enclosure", "4411DS", 0x4411, kCommon | kSata | kRaid},
    {14, "KVL4400B SATA Enclosure", "4400BCG", 0x4401, kCommon | kSata | kCdrom},
    {18, "KVL4420 Card Enclosure", "4420", 0x4420, kPcieSata | kCardReader | kCdrom},
    {19, "KVL4420DP Dock", "4420DP", 0x4421, kPcieSata | kCardReader | kPowerDelivery | kCdrom},
    {20, "KVL4410C Dual Enclosure", "4410C", 0x4415, kPcieSata | kCardReader | kCdrom},
    {27, "KVL4401 SATA Enclosure", "4401", 0x4402, kCommon | kSata | kPeripheral | kCdrom},
};

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string hex4(unsigned value) {
    char text[8];
    // Masks to 16 bits and prints four hex digits, so pid 0x4413 gives "0x4413".
    std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFF);
    return text;
}

// Enabled, then the image address little-endian; the rest is unused.
std::string cdrom_config() {
    // Builds fifteen bytes as hex pairs: "01", then the four bytes of kDemoCdromAddress lowest
    // first, then ten zero bytes. For 0x8C100000 that reads "01 00 00 10 8c 00 ...".
    std::string text = "01";
    for (int i = 0; i < 4; ++i) {
        char byte[4];
        // The four-byte buffer holds " %02x" (three characters) plus the terminating NUL.
        std::snprintf(byte, sizeof byte, " %02x", (kDemoCdromAddress >> (8 * i)) & 0xFF);
        text += byte;
    }
    for (int i = 0; i < 10; ++i)
        text += " 00";
    return text;
}

// Called only for keys whose table value is nullptr: PID, PRODUCT, SERIAL, SCSI_PRODUCT and
// CDROM_CFG. Any key not matched above gets the CD-ROM text. For example, prefix "4410" gives
// SERIAL "4410+000001" and SCSI_PRODUCT "KVL4410 Disk", both quoted.
std::string family_value(const Family& family, const std::string& key) {
    if (key == "PID")
        return hex4(family.pid);
    if (key == "PRODUCT")
        return quoted(family.product);
    if (key == "SERIAL") // the "+" marks the counter the job increments per device
        return quoted(std::string(family.serial_prefix) + "+000001");
    if (key == "SCSI_PRODUCT")
        return quoted(std::string("KVL") + family.serial_prefix + " Disk");
    return cdrom_config(); // CDROM_CFG
}

} // namespace

// Each file starts with a ';' comment line naming the product, and every line ends in CR LF.
// shows_cdrom follows the family's kCdrom bit, which is also what lets the CDROM_CFG key in.
std::vector<DemoConfigFile> demo_config_files() {
    std::vector<DemoConfigFile> files;
    for (const Family& family : kFamilies) {
        DemoConfigFile file;
        file.file_name = cfg_pair_for_chip_id(family.chip_id).default_file;
        file.shows_cdrom = (family.groups & kCdrom) != 0;
        file.text = "; " + std::string(family.product) + ": demo configuration\r\n";
        for (const KeyLine& line : kKeyLines) {
            if ((line.group & family.groups) == 0)
                continue;
            const std::string value = line.value ? line.value : family_value(family, line.key);
            file.text += std::string(line.key) + " = " + value + "\r\n";
        }
        files.push_back(std::move(file));
    }
    return files;
}
