/*
 * Holds the fixed list of page elements, each row giving a tag, its key, a width in bytes and a
 * value type. Row order sets element order: the encoder walks the rows in this order. The
 * constructor indexes each tag to its first row, and the lookups answer an unknown tag with null,
 * an empty key, a width of 0 or a default entry. apply_fw_version_widths changes only the SERIAL
 * and PRODUCT widths, from the firmware version words.
 */
#include "pgparam_table.h"

namespace {

// The rows are in page order, not tag order: 6 comes before 5, 13 before 12, and 14 before 8. Tags
// 16 and 17 have no row.
std::vector<PGParamEntry> build_rows() {
    return {
        {1, "U2PHY", 256, PGP_PHY_TABLE},
        {2, "U3PHY", 256, PGP_PHY_TABLE},
        {3, "VID", 2, PGP_NUMBER},
        {4, "PID", 2, PGP_NUMBER},
        {6, "MANUFACTURE", 30, PGP_USB_STRING},
        {5, "PRODUCT", 62, PGP_USB_STRING},
        {7, "SERIAL", 62, PGP_USB_STRING},
        {13, "SCSI_PRODUCT", 16, PGP_ASCII},
        {12, "SCSI_VENDOR", 8, PGP_ASCII},
        {14, "USB_SELF_PWR", 1, PGP_NUMBER},
        {8, "DISK_HOTPLUG", 1, PGP_NUMBER},
        {9, "LED", 1, PGP_NUMBER},
        {10, "PINMUX1", 4, PGP_NUMBER},
        {11, "PINMUX2", 4, PGP_NUMBER},
        {15, "U2_MAXPWR", 1, PGP_NUMBER},
        {18, "U3_MAXPWR", 1, PGP_NUMBER},
        {19, "ASPMDIS", 1, PGP_NUMBER},
        {20, "PCIE_REFCLK", 1, PGP_NUMBER},
        {21, "DISK_IPS_THRES", 1, PGP_NUMBER},
        {22, "SWR_1_2V", 1, PGP_NUMBER},
        {23, "EN_UPS", 1, PGP_NUMBER},
        {24, "PD", 4, PGP_NUMBER},
        {25, "CUSTOMIZED_LED", 15, PGP_BYTES},
        {26, "SUSPEND_LED_OFF", 1, PGP_NUMBER},
        {27, "FORCE_USB_SPEED", 1, PGP_NUMBER},
        {28, "FORCE_PCIE_SPEED", 1, PGP_NUMBER},
        {29, "EN_U1U2", 1, PGP_NUMBER},
        {30, "FORCE_USB_QUIRK", 4, PGP_NUMBER},
        {31, "FORCE_PCIE_QUIRK", 4, PGP_NUMBER},
        {32, "FAN", 4, PGP_NUMBER},
        {33, "DIS_SHOW_EMPTY_DISK", 1, PGP_NUMBER},
        {34, "FORCE_SATA_NORMAL_DMA", 1, PGP_NUMBER},
        {35, "UART_DBG_PIN", 1, PGP_NUMBER},
        {36, "FINGER_PRINT_EN", 1, PGP_NUMBER},
        {37, "RM_INTERNAL_RD", 1, PGP_NUMBER},
        {38, "HS_AUTO_SWITCH", 1, PGP_NUMBER},
        {39, "UART_BAUD_RATE", 4, PGP_NUMBER},
        {40, "CUSTOMIZED_DISK_IDENTIFY", 1, PGP_NUMBER},
        {41, "HW_LED_CFG", 4, PGP_NUMBER},
        {42, "CDROM_CFG", 15, PGP_BYTES},
        {43, "SUPPORT_HID", 4, PGP_NUMBER},
        {44, "LATE_INIT_DISK", 1, PGP_NUMBER},
        {45, "SCSI_WP_PIN", 1, PGP_NUMBER},
        {46, "SD_MMC_TYPE", 1, PGP_NUMBER},
        {47, "FORCE_PORT_TYPE", 1, PGP_NUMBER},
        {48, "BCDDEVICE", 2, PGP_NUMBER},
        {49, "SUSPEND_DISK_OFF", 1, PGP_NUMBER},
        {50, "SCSI_WB_PIN", 1, PGP_NUMBER},
        {51, "CUSTOMIZED_FEATURE", 8, PGP_NUMBER},
        {52, "PERIPH_API", 1, PGP_NUMBER},
        {53, "RAID_CFG", 4, PGP_NUMBER},
    };
}

// Widths in bytes: 62 holds 31 USB characters and 30 holds 15.
constexpr std::uint32_t kLongUsbStringWidth = 62;
constexpr std::uint32_t kShortUsbStringWidth = 30;

} // namespace

PGParamTable::PGParamTable() : rows_(build_rows()) {
    first_row_of_tag_.fill(-1);
    // The index is walked backward so that, if a tag repeats, the earliest row wins; -1 marks a
    // tag with no row.
    for (std::size_t i = rows_.size(); i-- > 0;) {
        const auto tag = static_cast<std::size_t>(rows_[i].tag);
        if (tag < kTagCount) // every row's tag is 1..53
            first_row_of_tag_[tag] = static_cast<std::int16_t>(i);
    }
}

PGParamTable::~PGParamTable() = default;

// A negative tag, or one of kTagCount or more, has no row.
const PGParamEntry* PGParamTable::find(std::int32_t tag) const {
    if (tag < 0 || static_cast<std::size_t>(tag) >= kTagCount)
        return nullptr;
    const std::int16_t row = first_row_of_tag_[static_cast<std::size_t>(tag)];
    return row < 0 ? nullptr : &rows_[static_cast<std::size_t>(row)];
}

std::string PGParamTable::key_of(std::int32_t tag) const {
    const PGParamEntry* row = find(tag);
    return row ? row->key : std::string();
}

std::uint32_t PGParamTable::width_of(std::int32_t tag) const {
    const PGParamEntry* row = find(tag);
    return row ? row->width : 0;
}

PGParamEntry PGParamTable::row_of(std::int32_t tag) const {
    const PGParamEntry* row = find(tag);
    return row ? *row : PGParamEntry();
}

bool PGParamTable::has_tag(std::int32_t tag) const {
    return find(tag) != nullptr;
}

// Both widths are set on every call, replacing earlier values. Example: (1, 28, 10) gives SERIAL
// 30 bytes and PRODUCT 62, while (0, 30, 20) gives 30 for both.
void PGParamTable::apply_fw_version_widths(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    for (PGParamEntry& row : rows_) {
        if (row.tag == pg_tag::kSerial)
            row.width = (a > 0 && b >= 28 && c >= 11) ? kLongUsbStringWidth : kShortUsbStringWidth;
        else if (row.tag == pg_tag::kProduct)
            row.width = (a > 0 && b >= 20) ? kLongUsbStringWidth : kShortUsbStringWidth;
    }
}
